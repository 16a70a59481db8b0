// The device controls of the test driver (device type 0x8000, buffered).
#pragma once

#include "win/kernel.h"

constexpr DWORD IOCTL_KTEST_ECHO = CTL_CODE(0x8000, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_KTEST_QUEUED_READS = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);  // ULONG out
constexpr DWORD IOCTL_KTEST_TICKS = CTL_CODE(0x8000, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);          // ULONG out
// ULONG in: milliseconds until the oldest queued read completes with "late" (from a DPC)
constexpr DWORD IOCTL_KTEST_COMPLETE_LATER = CTL_CODE(0x8000, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_KTEST_FAIL_WITH = CTL_CODE(0x8000, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);  // ULONG NTSTATUS in
// ULONG in: the event id of an error-log entry whose one string fills the entry without its NUL
constexpr DWORD IOCTL_KTEST_LOG = CTL_CODE(0x8000, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
// ULONG out: the scheduling policy (SCHED_*) of the thread that runs the dispatch routine
constexpr DWORD IOCTL_KTEST_DISPATCH_POLICY = CTL_CODE(0x8000, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS);
