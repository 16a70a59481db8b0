// Calls on files and folders named by path: delete, copy, move, folders and attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file_info.h"
#include "posix_error.h"
#include "win/files.h"
#include "win/text.h"

namespace win {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> requirePath(LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    return hostPath(name);
}

std::u16string_view lastComponent(std::u16string_view path) {
    while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.remove_suffix(1);
    size_t split = path.find_last_of(u"\\/:");
    return split == std::u16string_view::npos ? path : path.substr(split + 1);
}

bool isReadOnly(const struct stat& info) { return !(info.st_mode & 0222); }

// Copies the data, the mode and the times of an open file to a new or truncated file.
bool copyContents(int from, const struct stat& source, const fs::path& to, bool failIfExists) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    int out = ::open(to.c_str(), flags, source.st_mode & 0777);
    if (out < 0) return false;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) ok = false;
            if (w > 0) done += w;
        }
        if (!ok) break;
    }
    timespec times[2] = {source.st_atim, source.st_mtim};
    if (ok) ok = ::fchmod(out, source.st_mode & 0777) == 0 && ::futimens(out, times) == 0;
    int savedErrno = errno;
    ::close(out);
    errno = savedErrno;
    return ok;
}

}  // namespace
}  // namespace win

BOOL DeleteFileW(LPCWSTR fileName) {
    auto path = win::requirePath(fileName);
    if (!path) return FALSE;
    struct stat info;
    if (::lstat(path->c_str(), &info) != 0) return win::failFromErrno(*path);
    if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && win::isReadOnly(info))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path->c_str()) != 0) return win::failFromErrno(*path);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) { return DeleteFileW(win::WideCopy(fileName).get()); }

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    auto from = win::requirePath(existingFileName);
    if (!from) return FALSE;
    auto to = win::requirePath(newFileName);
    if (!to) return FALSE;
    int source = ::open(from->c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return win::failFromErrno(*from);
    struct stat sourceInfo, targetInfo;
    BOOL result = FALSE;
    if (::fstat(source, &sourceInfo) != 0) {
        win::failFromErrno();
    } else if (S_ISDIR(sourceInfo.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else if (::stat(to->c_str(), &targetInfo) == 0 && sourceInfo.st_dev == targetInfo.st_dev &&
               sourceInfo.st_ino == targetInfo.st_ino) {
        SetLastError(ERROR_SHARING_VIOLATION);  // a file copied onto itself
    } else if (::stat(to->c_str(), &targetInfo) == 0 && !failIfExists &&
               (S_ISDIR(targetInfo.st_mode) || win::isReadOnly(targetInfo))) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else if (!win::copyContents(source, sourceInfo, *to, failIfExists)) {
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : win::errorForPath(errno, *to));
    } else {
        result = TRUE;
    }
    ::close(source);
    return result;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
    if (!newFileName || (flags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto from = win::requirePath(existingFileName);
    if (!from) return FALSE;
    auto to = win::requirePath(newFileName);
    if (!to) return FALSE;
    bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    struct stat sourceInfo, targetInfo;
    if (::lstat(from->c_str(), &sourceInfo) != 0) return win::failFromErrno(*from);
    bool targetExists = ::lstat(to->c_str(), &targetInfo) == 0;
    bool sameFile = targetExists && sourceInfo.st_dev == targetInfo.st_dev && sourceInfo.st_ino == targetInfo.st_ino;
    if (targetExists && !sameFile && (S_ISDIR(targetInfo.st_mode) || win::isReadOnly(targetInfo))) {
        SetLastError(replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (sameFile) *to = to->parent_path() / win::toUtf8(win::lastComponent(newFileName));  // a change of case only
    int moved = ::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), replace || sameFile ? 0 : RENAME_NOREPLACE);
    if (moved == 0) return TRUE;
    if (errno == EEXIST) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (errno != EXDEV) return win::failFromErrno(*to);
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(sourceInfo.st_mode)) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    if (!CopyFileW(existingFileName, newFileName, !replace)) return FALSE;
    return DeleteFileW(existingFileName);
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
    return MoveFileExW(existingFileName, newFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    auto path = win::requirePath(pathName);
    if (!path) return FALSE;
    if (::mkdir(path->c_str(), 0777) == 0) return TRUE;
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : errno == ENOENT ? ERROR_PATH_NOT_FOUND : win::errorFromErrno(errno));
    return FALSE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    auto path = win::requirePath(pathName);
    if (!path) return FALSE;
    if (::rmdir(path->c_str()) == 0) return TRUE;
    if (errno == ENOTDIR) {
        struct stat info;
        SetLastError(::stat(path->c_str(), &info) == 0 ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return win::failFromErrno(*path);
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    auto path = win::requirePath(fileName);
    if (!path) return INVALID_FILE_ATTRIBUTES;
    auto info = win::fileInfo(*path);
    if (!info) {
        win::failFromErrno(*path);
        return INVALID_FILE_ATTRIBUTES;
    }
    return info->attributes;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation) {
    if (infoLevel != GetFileExInfoStandard || !fileInformation) {
        SetLastError(infoLevel != GetFileExInfoStandard ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto path = win::requirePath(fileName);
    if (!path) return FALSE;
    auto info = win::fileInfo(*path);
    if (!info) return win::failFromErrno(*path);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation);
    data->dwFileAttributes = info->attributes;
    data->ftCreationTime = info->creationTime;
    data->ftLastAccessTime = info->lastAccessTime;
    data->ftLastWriteTime = info->lastWriteTime;
    data->nFileSizeHigh = static_cast<DWORD>(info->size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info->size);
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes) {
    auto path = win::requirePath(fileName);
    if (!path) return FALSE;
    struct stat info;
    if (::stat(path->c_str(), &info) != 0) return win::failFromErrno(*path);
    if (S_ISDIR(info.st_mode)) return TRUE;  // a folder's attributes are not kept
    mode_t mode = info.st_mode & 07777;
    // Read-only takes every write permission away; clearing it gives the owner's back.
    mode = (fileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    if (::chmod(path->c_str(), mode) != 0) return win::failFromErrno(*path);
    return TRUE;
}
