// Device control, overlapped results and cancel on device handles.
#include "device_file.h"

namespace {
std::shared_ptr<win::DeviceFile> deviceOf(HANDLE handle) { return win::lookupHandleAs<win::DeviceFile>(handle); }
}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    auto file = deviceOf(device);
    if (!file) return FALSE;
    return file->control(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    auto device = deviceOf(file);
    if (!device) return FALSE;
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return device->result(overlapped, bytesTransferred, wait != FALSE);
}

BOOL CancelIo(HANDLE file) {
    auto device = deviceOf(file);
    return device ? device->cancel(nullptr, true) : FALSE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    auto device = deviceOf(file);
    return device ? device->cancel(overlapped, overlapped == nullptr) : FALSE;
}
