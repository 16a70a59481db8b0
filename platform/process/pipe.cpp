// Anonymous pipes: two file handles over a POSIX pipe.
#include <fcntl.h>
#include <unistd.h>

#include "win/files.h"
#include "win/process.h"

// Both ends are close-on-exec: a child receives an end only as one of its standard handles.
BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES, DWORD) {
    if (!readPipe || !writePipe) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return FALSE;
    }
    *readPipe = win::insertHandle(std::make_shared<win::FileObject>(fds[0]));
    *writePipe = win::insertHandle(std::make_shared<win::FileObject>(fds[1]));
    return TRUE;
}
