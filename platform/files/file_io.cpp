#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "device_file.h"
#include "file_info.h"
#include "posix_error.h"
#include "win/files.h"

namespace win {
namespace {

// A write to a pipe whose reader has gone fails with EPIPE and must not end the process with SIGPIPE:
// the signal is blocked around the write and a pending one is taken back.
ssize_t writeWithoutSigpipe(int fd, const void* data, size_t size) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EPIPE) {
        int savedErrno = errno;
        timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
        errno = savedErrno;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

DWORD ioError(int error) {
    switch (error) {
    case EBADF: return ERROR_ACCESS_DENIED;  // the handle was not opened for this direction
    case EPIPE: return ERROR_NO_DATA;         // the pipe's reader has gone
    case ESPIPE: return ERROR_INVALID_FUNCTION;
    default: return errorFromErrno(error);
    }
}

BOOL fail(int error) {
    SetLastError(ioError(error));
    return FALSE;
}

std::shared_ptr<FileObject> fileOf(HANDLE handle) { return lookupHandleAs<FileObject>(handle); }

}  // namespace
}  // namespace win

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    if (auto device = std::dynamic_pointer_cast<win::DeviceFile>(win::lookupHandle(file)))
        return device->read(buffer, bytesToRead, bytesRead, overlapped);
    auto object = win::fileOf(file);
    if (!object) return FALSE;
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!bytesRead || (!buffer && bytesToRead)) {
        SetLastError(!bytesRead ? ERROR_INVALID_PARAMETER : ERROR_NOACCESS);
        return FALSE;
    }
    *bytesRead = 0;
    if (bytesToRead == 0) return TRUE;
    // A file is read until the count or its end; a pipe or a device gives what it has so far.
    auto* out = static_cast<char*>(buffer);
    while (*bytesRead < bytesToRead) {
        ssize_t n = ::read(object->fd(), out + *bytesRead, bytesToRead - *bytesRead);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return win::fail(errno);
        if (n == 0) {
            if (*bytesRead == 0 && object->isStream()) {
                SetLastError(ERROR_BROKEN_PIPE);
                return FALSE;
            }
            break;
        }
        *bytesRead += static_cast<DWORD>(n);
        if (!object->isRegularFile()) break;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
    if (auto device = std::dynamic_pointer_cast<win::DeviceFile>(win::lookupHandle(file)))
        return device->write(buffer, bytesToWrite, bytesWritten, overlapped);
    auto object = win::fileOf(file);
    if (!object) return FALSE;
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!bytesWritten || (!buffer && bytesToWrite)) {
        SetLastError(!bytesWritten ? ERROR_INVALID_PARAMETER : ERROR_NOACCESS);
        return FALSE;
    }
    *bytesWritten = 0;
    auto* in = static_cast<const char*>(buffer);
    while (*bytesWritten < bytesToWrite) {
        ssize_t n = win::writeWithoutSigpipe(object->fd(), in + *bytesWritten, bytesToWrite - *bytesWritten);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return win::fail(errno);
        *bytesWritten += static_cast<DWORD>(n);
    }
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
    auto object = win::fileOf(file);
    if (!object) return FALSE;
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (moveMethod > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    off_t position = ::lseek(object->fd(), distance.QuadPart, whence[moveMethod]);
    if (position < 0 && errno == EINVAL) {
        SetLastError(ERROR_NEGATIVE_SEEK);  // the method is valid, so the position was before the start
        return FALSE;
    }
    if (position < 0) return win::fail(errno);
    if (newPosition) newPosition->QuadPart = position;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    LARGE_INTEGER move, position;
    move.QuadPart = distanceHigh ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                         static_cast<DWORD>(distance))
                                 : distance;
    if (!SetFilePointerEx(file, move, &position, moveMethod)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = position.u.HighPart;
    SetLastError(ERROR_SUCCESS);  // tells a position whose low part is 0xFFFFFFFF from a failure
    return position.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize) {
    auto object = win::fileOf(file);
    if (!object) return FALSE;
    struct stat info;
    if (::fstat(object->fd(), &info) != 0) return win::fail(errno);
    if (fileSize) fileSize->QuadPart = info.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size.u.HighPart);
    SetLastError(ERROR_SUCCESS);
    return size.u.LowPart;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto object = win::fileOf(file);
    if (!object) return FALSE;
    if (::fsync(object->fd()) != 0 && errno != EINVAL && errno != EROFS) return win::fail(errno);
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
    auto object = win::fileOf(file);
    if (!object) return FALSE;
    off_t position = ::lseek(object->fd(), 0, SEEK_CUR);
    // ftruncate refuses a handle without write access with EINVAL.
    if (position < 0 || ::ftruncate(object->fd(), position) != 0) return win::fail(errno == EINVAL ? EBADF : errno);
    return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creationTime, LPFILETIME lastAccessTime, LPFILETIME lastWriteTime) {
    auto object = win::fileOf(file);
    if (!object) return FALSE;
    auto info = win::fileInfo(object->fd());
    if (!info) return win::fail(errno);
    if (creationTime) *creationTime = info->creationTime;
    if (lastAccessTime) *lastAccessTime = info->lastAccessTime;
    if (lastWriteTime) *lastWriteTime = info->lastWriteTime;
    return TRUE;
}
