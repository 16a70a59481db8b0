#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix_error.h"
#include "string_result.h"
#include "win/files.h"

// The current directory is the process's host working directory, shown in Windows form.
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    if (error) {
        SetLastError(win::errorFromErrno(error.value()));
        return 0;
    }
    return win::copyOrRequiredSize(win::windowsPath(current), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
    if (!pathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto path = win::hostPath(pathName);
    if (!path) return FALSE;
    struct stat info;
    if (::stat(path->c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (::chdir(path->c_str()) != 0) return win::failFromErrno(*path);
    return TRUE;
}
