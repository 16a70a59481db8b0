/*
 * Opens the lock file, creating it where allowed, and takes an flock on it. The FileLock owns the
 * descriptor, so the lock lasts until release or destruction.
 */
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace win::svc {
namespace {

UniqueFd openLockFile(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Without write access the file can still be opened read-only for flock. If it is also
    // missing, the result is an empty lock.
    if (fd < 0 && errno == EACCES) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    return UniqueFd(fd);
}

}  // namespace

FileLock FileLock::acquire(const std::filesystem::path& file, Mode mode) {
    UniqueFd fd = openLockFile(file);
    if (!fd) return FileLock();
    int operation = mode == Mode::Shared ? LOCK_SH : LOCK_EX;
    while (::flock(fd.get(), operation) != 0)
        if (errno != EINTR) return FileLock();
    return FileLock(std::move(fd));
}

std::optional<FileLock> FileLock::tryExclusive(const std::filesystem::path& file) {
    UniqueFd fd = openLockFile(file);
    if (!fd) return FileLock();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return FileLock(std::move(fd));
}

}  // namespace win::svc
