// The exports that read and write frames on an adapter device, synchronously and overlapped.
#include <cstdint>
#include <memory>

#include "device_requests.h"
#include "win/files.h"
#include "win/sync.h"

using namespace nbrintf;

struct NbrAsyncIo {
    OVERLAPPED overlapped;
    HANDLE device;
};

namespace {

enum class Transfer { Read, Write };

void TraceTransfer(const char* exportName, const void* buffer, DWORD size) {
    DebugTrace("%s:%s Buffer=%08jx Size=%u\n", kTraceTag, exportName,
               static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(buffer)), size);
}

BOOL Issue(Transfer transfer, HANDLE device, const void* buffer, DWORD size, OVERLAPPED* overlapped) {
    return transfer == Transfer::Read ? ReadFile(device, const_cast<void*>(buffer), size, nullptr, overlapped)
                                      : WriteFile(device, buffer, size, nullptr, overlapped);
}

// A transfer waited for to its end. On a handle opened for overlapped use the request is waited for too.
DWORD TransferAndWait(Transfer transfer, HANDLE device, const void* buffer, DWORD size, int32_t* error) {
    if (!device || !buffer || !size) {
        ReportError(error, NBR_E_INVALIDARG);
        return 0;
    }
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        ReportLastError(error);
        return 0;
    }
    ResetEvent(event);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD bytes = 0;
    if ((!Issue(transfer, device, buffer, size, &overlapped) && GetLastError() != ERROR_IO_PENDING) ||
        !GetOverlappedResult(device, &overlapped, &bytes, TRUE)) {
        ReportLastError(error);
        bytes = 0;
    }
    CloseHandle(event);
    return bytes;
}

void Release(NbrAsyncIo* request) {
    CloseHandle(request->overlapped.hEvent);
    delete request;
}

NbrAsyncIo* StartTransfer(Transfer transfer, HANDLE device, const void* buffer, DWORD size, int32_t* error) {
    if (!device || !buffer || !size) {
        ReportError(error, NBR_E_INVALIDARG);
        return nullptr;
    }
    auto request = std::make_unique<NbrAsyncIo>();
    request->device = device;
    request->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!request->overlapped.hEvent) {
        ReportLastError(error);
        return nullptr;
    }
    if (!Issue(transfer, device, buffer, size, &request->overlapped) && GetLastError() != ERROR_IO_PENDING) {
        ReportLastError(error);
        Release(request.release());
        return nullptr;
    }
    return request.release();
}

}  // namespace

extern "C" {

DWORD NBRReadPacket(HANDLE device, void* buffer, DWORD size, int32_t* error) {
    TraceTransfer("NBRReadPacket()", buffer, size);
    return TransferAndWait(Transfer::Read, device, buffer, size, error);
}

DWORD NBRWritePacket(HANDLE device, const void* buffer, DWORD size, int32_t* error) {
    TraceTransfer("NBRWritePacket()", buffer, size);
    return TransferAndWait(Transfer::Write, device, buffer, size, error);
}

NbrAsyncIo* NBRReadPacketAsync(HANDLE device, void* buffer, DWORD size, int32_t* error) {
    TraceTransfer("NBRReadPacketAsync()", buffer, size);
    return StartTransfer(Transfer::Read, device, buffer, size, error);
}

NbrAsyncIo* NBRWritePacketAsync(HANDLE device, const void* buffer, DWORD size, int32_t* error) {
    TraceTransfer("NBRWritePacketAsync()", buffer, size);
    return StartTransfer(Transfer::Write, device, buffer, size, error);
}

// After an abort or a time-out the request is cancelled and waited for, so that it can no longer complete
// into the caller's buffer, and the record is released.
int32_t NBRWaitForAsyncIoResult(NbrAsyncIo* request, HANDLE abortEvent, DWORD* bytes, DWORD timeout, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRWaitForAsyncIoResult()");
    if (!request || !bytes) {
        ReportError(error, NBR_E_INVALIDARG);
        return 0;
    }
    const HANDLE events[] = {request->overlapped.hEvent, abortEvent};
    DWORD waited = WaitForMultipleObjects(abortEvent ? 2 : 1, events, FALSE, timeout);
    DWORD transferred = 0;
    if (waited == WAIT_OBJECT_0) {
        BOOL done = GetOverlappedResult(request->device, &request->overlapped, &transferred, FALSE);
        Release(request);
        if (!done) return 0;
        *bytes = transferred;
        return 1;
    }
    if (waited != WAIT_OBJECT_0 + 1 && waited != WAIT_TIMEOUT) return -2;
    CancelIoEx(request->device, &request->overlapped);
    GetOverlappedResult(request->device, &request->overlapped, &transferred, TRUE);
    Release(request);
    return waited == WAIT_TIMEOUT ? -1 : 0;
}

}  // extern "C"
