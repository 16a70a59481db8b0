// The C runtime's wide file calls over the Windows ones: 0 or a pointer on success, -1 or null with errno.
#include <cerrno>
#include <cstdlib>

#include "win/files.h"

namespace {

int errnoFromError(DWORD error) {
    switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    default: return ENOENT;
    }
}

int result(BOOL succeeded) {
    if (succeeded) return 0;
    errno = errnoFromError(GetLastError());
    return -1;
}

}  // namespace

int _wchdir(const WCHAR* path) { return result(SetCurrentDirectoryW(path)); }
int _wmkdir(const WCHAR* path) { return result(CreateDirectoryW(path, nullptr)); }
int _wrmdir(const WCHAR* path) { return result(RemoveDirectoryW(path)); }
int _wremove(const WCHAR* path) { return result(DeleteFileW(path)); }
int _wrename(const WCHAR* oldName, const WCHAR* newName) { return result(MoveFileExW(oldName, newName, 0)); }

WCHAR* _wgetcwd(WCHAR* buffer, int size) {
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) {
        errno = errnoFromError(GetLastError());
        return nullptr;
    }
    if (!buffer) {
        size = size > static_cast<int>(needed) ? size : static_cast<int>(needed);
        buffer = static_cast<WCHAR*>(std::malloc(static_cast<size_t>(size) * sizeof(WCHAR)));
        if (!buffer) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    if (size <= 0 || needed > static_cast<DWORD>(size)) {
        errno = ERANGE;
        return nullptr;
    }
    GetCurrentDirectoryW(static_cast<DWORD>(size), buffer);
    return buffer;
}
