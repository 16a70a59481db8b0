#include "device_requests.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "win/files.h"

namespace nbrintf {
namespace {

constexpr size_t kTraceBytes = 1024;

struct NameBuffer {
    explicit NameBuffer(const char* exportName) { std::snprintf(text, sizeof(text), "%s", exportName); }
    DWORD InputBytes() const { return static_cast<DWORD>(std::strlen(text) + 1); }
    char text[kNameBufferBytes] = {};
};

// One request; on failure the system error is reported before anything else can change it.
BOOL Control(HANDLE device, uint32_t code, void* in, DWORD inBytes, void* out, DWORD outBytes, DWORD* returned,
             int32_t* error) {
    DWORD ignored = 0;
    BOOL done = DeviceIoControl(device, code, in, inBytes, out, outBytes, returned ? returned : &ignored, nullptr);
    if (!done) ReportLastError(error);
    return done;
}

}  // namespace

void DebugTrace(const char* format, ...) {
    char line[kTraceBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    OutputDebugStringA(line);
}

void ReportLastError(int32_t* error) { ReportError(error, GetLastError()); }

HANDLE OpenDevice(const char* name, bool overlapped) {
    std::string path = std::string("\\\\.\\") + name;
    HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | (overlapped ? FILE_FLAG_OVERLAPPED : 0), nullptr);
    return device == INVALID_HANDLE_VALUE ? nullptr : device;
}

HANDLE OpenMasterDevice() {
    DebugTrace("%s:%s\n", kTraceTag, "OpenMasterDevice()");
    return OpenDevice("NBR", false);
}

BOOL PerformMasterDeviceOperation(uint32_t code, const char* exportName, int32_t* error) {
    DebugTrace("%s:%s CallingFunction=%s\n", kTraceTag, "PerformMasterDeviceOperation()", exportName);
    HANDLE master = OpenMasterDevice();
    if (!master) {
        ReportLastError(error);
        return FALSE;
    }
    NameBuffer name(exportName);
    BOOL done = Control(master, code, name.text, name.InputBytes(), nullptr, 0, nullptr, error);
    CloseHandle(master);
    return done;
}

BOOL PerformSingleDeviceOperation(HANDLE device, uint32_t code, const char* exportName, int32_t* error) {
    if (!device) {
        ReportError(error, NBR_E_INVALIDARG);
        return FALSE;
    }
    DebugTrace("%s:%s CallingFunction=%s\n", kTraceTag, "PerformSingleDeviceOperation()", exportName);
    NameBuffer name(exportName);
    return Control(device, code, name.text, name.InputBytes(), nullptr, 0, nullptr, error);
}

int32_t GetValueFromDevice(HANDLE device, uint32_t code, const char* exportName, int32_t* error) {
    if (!device) {
        ReportError(error, NBR_E_INVALIDARG);
        return 0;
    }
    DebugTrace("%s:%s CallingFunction=%s\n", kTraceTag, "GetValueFromDevice()", exportName);
    NameBuffer name(exportName);
    unsigned char reply[kReplyBufferBytes] = {};
    if (!Control(device, code, name.text, name.InputBytes(), reply, sizeof(reply), nullptr, error)) return 0;
    int32_t value;
    std::memcpy(&value, reply, sizeof(value));
    return value;
}

BOOL SetValueToDevice(HANDLE device, uint32_t code, int32_t value, int32_t* error) {
    if (!device) {
        ReportError(error, NBR_E_INVALIDARG);
        return FALSE;
    }
    DebugTrace("%s:%s\n", kTraceTag, "SetValueToDevice()");
    unsigned char reply[kReplyBufferBytes] = {};
    return Control(device, code, &value, sizeof(value), reply, sizeof(reply), nullptr, error);
}

}  // namespace nbrintf
