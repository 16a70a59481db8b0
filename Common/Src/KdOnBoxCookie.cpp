/*
 * Fills cookie from the file only when the file passes every check. It must be a regular file
 * opened without following a final symlink, owned by root or the effective user, with mode bits
 * 077 clear (0600 passes, 0640 fails), and exactly cookie.size() bytes long.
 */
#include "KdOnBoxCookie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "win/files.h"

HRESULT ReadOnBoxCookie(KdOnBoxCookie& cookie) {
    const std::filesystem::path path = win::machineRoot() / "quenta" / "onbox.cookie";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return E_ACCESSDENIED;
    struct stat info {};
    bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0 &&
                   (info.st_uid == 0 || info.st_uid == geteuid()) && info.st_size == static_cast<off_t>(cookie.size());
    bool read = trusted && ::read(fd, cookie.data(), cookie.size()) == static_cast<ssize_t>(cookie.size());
    close(fd);
    if (read) return S_OK;
    // Any failure zeroes the whole array.
    cookie.fill(0);
    return E_ACCESSDENIED;
}
