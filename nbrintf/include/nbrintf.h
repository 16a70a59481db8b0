// NBRIntf.dll: the discovery-protocol driver's control device "\\.\NBR" and its adapter devices
// "\\.\NBR_<adapter>" behind plain functions. Every function opens what it needs, issues one request and
// returns; it keeps no state and takes no lock. The last argument of each is an optional error
// out-argument, written only on failure: 0x80070057 for a missing argument, else the system error.
#pragma once

#include <cstdint>

#include "win/base.h"

// One overlapped read or write: handed out by NBRReadPacketAsync/NBRWritePacketAsync and released by
// NBRWaitForAsyncIoResult. Opaque to callers.
struct NbrAsyncIo;

// The error written for a missing or empty required argument.
constexpr int32_t NBR_E_INVALIDARG = static_cast<int32_t>(0x80070057u);
// Buffers callers hand to NBRGetDeviceNames and NBRGetDeviceID hold at least this many bytes.
constexpr size_t NBR_DEVICE_NAMES_BYTES = 599;
constexpr size_t NBR_DEVICE_ID_BYTES = 99;

extern "C" {

BOOL NBRStopAllInterfaces(int32_t* error);
BOOL NBRStartAllInterfaces(int32_t* error);
HANDLE NBROpenInterfaceHandle(const char* deviceName, int32_t* error);
HANDLE NBROpenInterfaceHandleAsync(const char* deviceName, int32_t* error);
BOOL NBRCloseInterfaceHandle(HANDLE device, int32_t* error);
BOOL NBRStartInterface(HANDLE device, int32_t* error);
BOOL NBRStopInterface(HANDLE device, int32_t* error);
int32_t NBRAreAllInterfacesEnabled(int32_t* error);
int32_t NBRIsInterfaceEnabled(HANDLE device, int32_t* error);
int32_t NBRGetTransmitFrequency(HANDLE device, int32_t* error);
BOOL NBRSetTransmitFrequency(HANDLE device, int32_t seconds, int32_t* error);
int32_t NBRGetHoldTime(HANDLE device, int32_t* error);
BOOL NBRSetHoldTime(HANDLE device, int32_t seconds, int32_t* error);
int32_t NBRGetTotalPacketsSent(HANDLE device, int32_t* error);
// The adapter device names, each followed by one blank, into at least 599 bytes; the number of names.
int32_t NBRGetDeviceNames(char* names, int32_t* error);
BOOL NBRGetMacAddress(HANDLE device, uint8_t* address, int32_t* error);
// The adapter's IPv4 address, first octet in the lowest byte.
BOOL NBRGetIPAddress(HANDLE device, uint32_t* address, int32_t* error);
// The device identifier "host.domain" into at least 99 bytes; a longer one is cut to 98 characters.
BOOL NBRGetDeviceID(HANDLE device, char* text, int32_t* error);
DWORD NBRReadPacket(HANDLE device, void* buffer, DWORD size, int32_t* error);
NbrAsyncIo* NBRReadPacketAsync(HANDLE device, void* buffer, DWORD size, int32_t* error);
DWORD NBRWritePacket(HANDLE device, const void* buffer, DWORD size, int32_t* error);
NbrAsyncIo* NBRWritePacketAsync(HANDLE device, const void* buffer, DWORD size, int32_t* error);
// 1 done (record released, *bytes set), 0 failed or aborted, -1 timed out, -2 the wait failed (the record
// stays valid). After an abort or a time-out the request is cancelled and waited for before the record is
// released, so the caller's buffer is free again when the call returns.
int32_t NBRWaitForAsyncIoResult(NbrAsyncIo* request, HANDLE abortEvent, DWORD* bytes, DWORD timeout, int32_t* error);

}  // extern "C"
