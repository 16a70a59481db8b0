// What the Windows calls report of a file: attributes, times and size, from the host's statx.
#pragma once

#include <filesystem>
#include <optional>

#include "win/files.h"

namespace win {

struct FileInfo {
    DWORD attributes;  // FILE_ATTRIBUTE_DIRECTORY, _READONLY (no write bits) or _NORMAL
    FILETIME creationTime;  // the birth time where the file system keeps it, else the last write
    FILETIME lastAccessTime;
    FILETIME lastWriteTime;
    uint64_t size;  // 0 for a folder
};

// Null with errno set when the file cannot be examined. Symbolic links are followed.
std::optional<FileInfo> fileInfo(const std::filesystem::path& path);
std::optional<FileInfo> fileInfo(int fd);

}  // namespace win
