// Win32 error codes for the errno values of the file-system calls.
#pragma once

#include "win/files.h"

namespace win {

DWORD errorFromErrno(int error);

// Sets the last error from errno and returns FALSE, for the usual failure path of a BOOL call.
BOOL failFromErrno();

}  // namespace win
