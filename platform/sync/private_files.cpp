/*
 * Accepts a descriptor only if it has the given file type, is owned by this user or root, and is
 * closed to group and others.
 */
#include "private_files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace win::sync {

bool isPrivate(int fd, mode_t kind) {
    struct stat status;
    if (fstat(fd, &status) != 0 || (status.st_mode & S_IFMT) != kind) return false;
    if (status.st_uid != geteuid() && status.st_uid != 0) return false;
    return (status.st_mode & 077) == 0;
}

}  // namespace win::sync
