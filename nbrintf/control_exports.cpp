// The exports that open devices and exchange control requests with the driver.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device_requests.h"
#include "nbr_ioctl.h"
#include "win/files.h"
#include "win/text.h"

using namespace nbrintf;

namespace {

constexpr size_t kDeviceNamesBytes = 600;
constexpr size_t kDeviceIdBytes = 100;
// The largest identifier reply asked for: a host name and a domain name fit many times over.
constexpr size_t kDeviceIdLimitBytes = 65536;
// The error of a reply buffer the driver finds too small (its status 0xC00000E8).
constexpr DWORD kReplyTooSmall = 1784;

HANDLE OpenInterface(const char* name, bool overlapped, const char* exportName, int32_t* error) {
    DebugTrace("%s:%s %s\n", kTraceTag, exportName, name ? name : "(null)");
    if (!name || !*name) {
        ReportError(error, NBR_E_INVALIDARG);
        return nullptr;
    }
    HANDLE device = OpenDevice(name, overlapped);
    if (!device) ReportLastError(error);
    return device;
}

}  // namespace

extern "C" {

BOOL NBRStopAllInterfaces(int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRStopAllInterfaces()");
    return PerformMasterDeviceOperation(IOCTL_NBR_STOP, "NBRStopAllInterfaces", error);
}

BOOL NBRStartAllInterfaces(int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRStartAllInterfaces()");
    return PerformMasterDeviceOperation(IOCTL_NBR_START, "NBRStartAllInterfaces", error);
}

HANDLE NBROpenInterfaceHandle(const char* deviceName, int32_t* error) {
    return OpenInterface(deviceName, false, "NBROpenInterfaceHandle()", error);
}

HANDLE NBROpenInterfaceHandleAsync(const char* deviceName, int32_t* error) {
    return OpenInterface(deviceName, true, "NBROpenInterfaceHandleAsync()", error);
}

BOOL NBRCloseInterfaceHandle(HANDLE device, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRCloseInterfaceHandle()");
    BOOL closed = CloseHandle(device);
    if (!closed) ReportLastError(error);
    return closed;
}

BOOL NBRStartInterface(HANDLE device, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRStartInterface()");
    return PerformSingleDeviceOperation(device, IOCTL_NBR_START, "NBRStartInterface", error);
}

BOOL NBRStopInterface(HANDLE device, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRStopInterface()");
    return PerformSingleDeviceOperation(device, IOCTL_NBR_STOP, "NBRStopInterface", error);
}

// No driver request tells whether every adapter sends; callers learn it per adapter.
int32_t NBRAreAllInterfacesEnabled(int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRAreAllInterfacesEnabled()");
    ReportError(error, ERROR_NOT_SUPPORTED);
    return 0;
}

int32_t NBRIsInterfaceEnabled(HANDLE device, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRIsInterfaceEnabled()");
    return GetValueFromDevice(device, IOCTL_NBR_IS_ENABLED, "NBRIsInterfaceEnabled", error);
}

int32_t NBRGetTransmitFrequency(HANDLE device, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRGetTransmitFrequency()");
    return GetValueFromDevice(device, IOCTL_NBR_GET_TRANSMIT_FREQUENCY, "NBRGetTransmitFrequency", error);
}

BOOL NBRSetTransmitFrequency(HANDLE device, int32_t seconds, int32_t* error) {
    DebugTrace("%s:%s Frequency=%d\n", kTraceTag, "NBRSetTransmitFrequency()", seconds);
    return SetValueToDevice(device, IOCTL_NBR_SET_TRANSMIT_FREQUENCY, seconds, error);
}

int32_t NBRGetHoldTime(HANDLE device, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRGetHoldTime()");
    return GetValueFromDevice(device, IOCTL_NBR_GET_HOLD_TIME, "NBRGetHoldTime", error);
}

BOOL NBRSetHoldTime(HANDLE device, int32_t seconds, int32_t* error) {
    DebugTrace("%s:%s HoldTime=%d\n", kTraceTag, "NBRSetHoldTime()", seconds);
    return SetValueToDevice(device, IOCTL_NBR_SET_HOLD_TIME, seconds, error);
}

int32_t NBRGetTotalPacketsSent(HANDLE device, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRGetTotalPacketsSent()");
    return GetValueFromDevice(device, IOCTL_NBR_GET_PACKETS_SENT, "NBRGetTotalPacketsSent", error);
}

int32_t NBRGetDeviceNames(char* names, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRGetDeviceNames()");
    if (!names) {
        ReportError(error, NBR_E_INVALIDARG);
        return 0;
    }
    HANDLE master = OpenMasterDevice();
    if (!master) {
        ReportLastError(error);
        return 0;
    }
    char input[kDeviceNamesBytes] = "NBRGetDeviceNames";
    char reply[kDeviceNamesBytes] = {};
    DWORD returned = 0;
    BOOL done = DeviceIoControl(master, IOCTL_NBR_GET_DEVICE_NAMES, input, sizeof(input), reply, sizeof(reply),
                                &returned, nullptr);
    DWORD failure = GetLastError();
    OutputDebugStringA(reply);
    OutputDebugStringA("\n");
    int32_t count = 0;
    if (done && returned > 0) {
        lstrcpynA(names, reply, static_cast<int>(NBR_DEVICE_NAMES_BYTES));
        count = static_cast<int32_t>(std::count(names, names + std::strlen(names), ' '));
    } else {
        ReportError(error, failure);
    }
    CloseHandle(master);
    return count;
}

BOOL NBRGetMacAddress(HANDLE device, uint8_t* address, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRGetMacAddress()");
    if (!device || !address) {
        ReportError(error, NBR_E_INVALIDARG);
        return FALSE;
    }
    char input[] = "GetMc";
    uint8_t reply[6] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_NBR_GET_MAC_ADDRESS, input, sizeof(input), reply, sizeof(reply), &returned,
                         nullptr)) {
        ReportLastError(error);
        return FALSE;
    }
    std::memcpy(address, reply, sizeof(reply));
    return TRUE;
}

BOOL NBRGetIPAddress(HANDLE device, uint32_t* address, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRGetIPAddress()");
    if (!device || !address) {
        ReportError(error, NBR_E_INVALIDARG);
        return FALSE;
    }
    char input[4] = "IP";
    uint32_t reply = 0;
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_NBR_GET_IP_ADDRESS, input, sizeof(input), &reply, sizeof(reply), &returned,
                         nullptr)) {
        ReportLastError(error);
        return FALSE;
    }
    *address = reply;
    return TRUE;
}

// The identifier is asked for with a reply buffer that grows until it fits (the driver refuses a smaller
// one), then cut to the caller's 98 characters.
BOOL NBRGetDeviceID(HANDLE device, char* text, int32_t* error) {
    DebugTrace("%s:%s\n", kTraceTag, "NBRGetDeviceID()");
    if (!text) {
        ReportError(error, NBR_E_INVALIDARG);
        return FALSE;
    }
    char input[kDeviceIdBytes] = "NBRGetDeviceID";
    for (size_t bytes = kDeviceIdBytes; bytes <= kDeviceIdLimitBytes; bytes *= 4) {
        std::vector<char> reply(bytes, '\0');
        DWORD returned = 0;
        if (DeviceIoControl(device, IOCTL_NBR_GET_DEVICE_ID, input, sizeof(input), reply.data(),
                            static_cast<DWORD>(reply.size()), &returned, nullptr) &&
            returned > 0) {
            lstrcpynA(text, reply.data(), static_cast<int>(NBR_DEVICE_ID_BYTES));
            return TRUE;
        }
        if (GetLastError() != kReplyTooSmall) break;
    }
    ReportLastError(error);
    return FALSE;
}

}  // extern "C"
