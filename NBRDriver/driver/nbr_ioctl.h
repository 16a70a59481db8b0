// The driver's contract with user mode: device names, I/O control codes and the statistics record.
#pragma once

#include <cstdint>

constexpr uint32_t NbrIoctl(uint32_t function) { return 0x82360000u + function * 4; }  // METHOD_BUFFERED, any access

constexpr uint32_t IOCTL_NBR_START = NbrIoctl(3000);
constexpr uint32_t IOCTL_NBR_STOP = NbrIoctl(3001);
constexpr uint32_t IOCTL_NBR_IS_ENABLED = NbrIoctl(3002);
constexpr uint32_t IOCTL_NBR_GET_TRANSMIT_FREQUENCY = NbrIoctl(3003);
constexpr uint32_t IOCTL_NBR_SET_TRANSMIT_FREQUENCY = NbrIoctl(3004);
constexpr uint32_t IOCTL_NBR_GET_HOLD_TIME = NbrIoctl(3005);
constexpr uint32_t IOCTL_NBR_SET_HOLD_TIME = NbrIoctl(3006);
constexpr uint32_t IOCTL_NBR_GET_PACKETS_SENT = NbrIoctl(3007);
constexpr uint32_t IOCTL_NBR_GET_DEVICE_NAMES = NbrIoctl(3009);
constexpr uint32_t IOCTL_NBR_GET_MAC_ADDRESS = NbrIoctl(3010);
constexpr uint32_t IOCTL_NBR_GET_IP_ADDRESS = NbrIoctl(3011);
constexpr uint32_t IOCTL_NBR_GET_DRIVER_VERSION = NbrIoctl(3012);
constexpr uint32_t IOCTL_NBR_GET_INTERFACE_MTU = NbrIoctl(3013);
constexpr uint32_t IOCTL_NBR_GET_DEBUG_LEVEL = NbrIoctl(3014);
constexpr uint32_t IOCTL_NBR_SET_DEBUG_LEVEL = NbrIoctl(3015);
constexpr uint32_t IOCTL_NBR_GET_ADAPTER_STATISTICS = NbrIoctl(3016);
constexpr uint32_t IOCTL_NBR_GET_PLATFORM_STRING = NbrIoctl(3017);
constexpr uint32_t IOCTL_NBR_SET_PLATFORM_STRING = NbrIoctl(3018);
constexpr uint32_t IOCTL_NBR_GET_CAPABILITIES = NbrIoctl(3019);
constexpr uint32_t IOCTL_NBR_SET_CAPABILITIES = NbrIoctl(3020);
constexpr uint32_t IOCTL_NBR_GET_DEVICE_ID = NbrIoctl(3021);

struct NbrAdapterStatistics {
    uint32_t FramesSent;
    uint32_t FramesReceived;
    uint32_t Reserved;
    uint32_t MediaConnects;
    uint32_t MediaDisconnects;
    uint32_t Starts;
    uint32_t Stops;
};
static_assert(sizeof(NbrAdapterStatistics) == 28);
