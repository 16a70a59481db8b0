// A stand-in for the discovery-protocol driver that the nbrintf tests load into their own process: the
// control device "NBR" and one adapter device "NBR_test0" answering the driver's control codes, reads that
// stay pending until the test delivers a frame, and test controls of its own.
#pragma once

#include "nbr_ioctl.h"
#include "win/files.h"

constexpr uint8_t kFakeAdapterMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
constexpr uint32_t kFakeAdapterAddress = 0x0200070A;  // 10.7.0.2, first octet lowest

// Test controls: input text for the control device's device-name list and device identifier; a frame to
// complete the oldest pending read of the adapter with (STATUS_NOT_FOUND when none is pending); the number
// of reads pending on the adapter (ULONG out).
constexpr DWORD IOCTL_FAKE_SET_NAMES = NbrIoctl(3100);
constexpr DWORD IOCTL_FAKE_SET_DEVICE_ID = NbrIoctl(3101);
constexpr DWORD IOCTL_FAKE_DELIVER = NbrIoctl(3102);
constexpr DWORD IOCTL_FAKE_PENDING_READS = NbrIoctl(3103);
