// What the exports share: the trace line, the error out-argument and one request on a device.
#pragma once

#include <cstdint>

#include "nbrintf.h"

namespace nbrintf {

inline constexpr const char* kTraceTag = "NBRINTF";
// The name buffer that travels as input of most requests: the export's own name, zero-filled.
inline constexpr size_t kNameBufferBytes = 25;
// The reply buffer of the get and set requests.
inline constexpr size_t kReplyBufferBytes = 25;

// One line to the debugger output, cut to 1023 characters.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a failure into the optional error out-argument.
inline void ReportError(int32_t* error, uint32_t code) {
    if (error) *error = static_cast<int32_t>(code);
}
// The system error of the call that just failed.
void ReportLastError(int32_t* error);

// Opens "\\.\NBR" for synchronous use; null when it cannot be opened (the last error set).
HANDLE OpenMasterDevice();
// Opens "\\.\" + name; null when it cannot be opened (the last error set).
HANDLE OpenDevice(const char* name, bool overlapped);

// The control code on the control device, with the export's name as input and no output.
BOOL PerformMasterDeviceOperation(uint32_t code, const char* exportName, int32_t* error);
// The same on the caller's handle, which stays open.
BOOL PerformSingleDeviceOperation(HANDLE device, uint32_t code, const char* exportName, int32_t* error);
// The reply's first 32-bit integer; 0 on failure.
int32_t GetValueFromDevice(HANDLE device, uint32_t code, const char* exportName, int32_t* error);
BOOL SetValueToDevice(HANDLE device, uint32_t code, int32_t value, int32_t* error);

}  // namespace nbrintf
