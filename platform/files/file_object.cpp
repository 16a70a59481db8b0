#include <sys/stat.h>
#include <unistd.h>

#include "win/files.h"

namespace win {

FileObject::FileObject(int fd) : fd_(fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return;
    isStream_ = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
    isRegularFile_ = S_ISREG(info.st_mode);
}

FileObject::~FileObject() {
    if (!deleteOnClose_.empty()) ::unlink(deleteOnClose_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace win
