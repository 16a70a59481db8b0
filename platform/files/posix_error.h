// Win32 error codes for the errno values of the file-system calls (errorFromErrno is in win/files.h).
#pragma once

#include <filesystem>

#include "win/files.h"

namespace win {

// As errorFromErrno, telling a missing file (ERROR_FILE_NOT_FOUND) from a missing folder on the way to it
// (ERROR_PATH_NOT_FOUND).
DWORD errorForPath(int error, const std::filesystem::path& path);

// Set the last error from errno (for a path: with errorForPath) and return FALSE, the usual failure of a call.
BOOL failFromErrno();
BOOL failFromErrno(const std::filesystem::path& path);

}  // namespace win
