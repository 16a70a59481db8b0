#include "file_info.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace win {
namespace {

FILETIME convert(const statx_timestamp& t) { return fileTimeFromUnix(t.tv_sec, t.tv_nsec); }

std::optional<FileInfo> examine(int dirfd, const char* path, int flags) {
    struct statx info;
    if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return std::nullopt;
    bool folder = S_ISDIR(info.stx_mode);
    FileInfo result;
    result.attributes = folder                    ? FILE_ATTRIBUTE_DIRECTORY
                        : !(info.stx_mode & 0222) ? FILE_ATTRIBUTE_READONLY
                                                  : FILE_ATTRIBUTE_NORMAL;
    result.creationTime = convert((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime);
    result.lastAccessTime = convert(info.stx_atime);
    result.lastWriteTime = convert(info.stx_mtime);
    result.size = folder ? 0 : info.stx_size;
    return result;
}

}  // namespace

std::optional<FileInfo> fileInfo(const std::filesystem::path& path) { return examine(AT_FDCWD, path.c_str(), 0); }

std::optional<FileInfo> fileInfo(int fd) { return examine(fd, "", AT_EMPTY_PATH); }

}  // namespace win
