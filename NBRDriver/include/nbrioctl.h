// The I/O control codes of the discovery-protocol driver's devices: device type 0x8236, functions 3000 to
// 3021 (3008 unassigned), buffered, any access. Shared by the driver and the programs that call it.
#pragma once

#include <cstdint>

namespace nbr {

constexpr uint32_t kDeviceType = 0x8236;
constexpr uint32_t ControlCode(uint32_t function) { return (kDeviceType << 16) | (function << 2); }

}  // namespace nbr

constexpr uint32_t IOCTL_NBR_START = nbr::ControlCode(3000);
constexpr uint32_t IOCTL_NBR_STOP = nbr::ControlCode(3001);
constexpr uint32_t IOCTL_NBR_IS_ENABLED = nbr::ControlCode(3002);
constexpr uint32_t IOCTL_NBR_GET_TRANSMIT_FREQUENCY = nbr::ControlCode(3003);
constexpr uint32_t IOCTL_NBR_SET_TRANSMIT_FREQUENCY = nbr::ControlCode(3004);
constexpr uint32_t IOCTL_NBR_GET_HOLD_TIME = nbr::ControlCode(3005);
constexpr uint32_t IOCTL_NBR_SET_HOLD_TIME = nbr::ControlCode(3006);
constexpr uint32_t IOCTL_NBR_GET_PACKETS_SENT = nbr::ControlCode(3007);
constexpr uint32_t IOCTL_NBR_GET_DEVICE_NAMES = nbr::ControlCode(3009);
constexpr uint32_t IOCTL_NBR_GET_MAC_ADDRESS = nbr::ControlCode(3010);
constexpr uint32_t IOCTL_NBR_GET_IP_ADDRESS = nbr::ControlCode(3011);
constexpr uint32_t IOCTL_NBR_GET_DRIVER_VERSION = nbr::ControlCode(3012);
constexpr uint32_t IOCTL_NBR_GET_INTERFACE_MTU = nbr::ControlCode(3013);
constexpr uint32_t IOCTL_NBR_GET_DEBUG_LEVEL = nbr::ControlCode(3014);
constexpr uint32_t IOCTL_NBR_SET_DEBUG_LEVEL = nbr::ControlCode(3015);
constexpr uint32_t IOCTL_NBR_GET_ADAPTER_STATISTICS = nbr::ControlCode(3016);
constexpr uint32_t IOCTL_NBR_GET_PLATFORM_STRING = nbr::ControlCode(3017);
constexpr uint32_t IOCTL_NBR_SET_PLATFORM_STRING = nbr::ControlCode(3018);
constexpr uint32_t IOCTL_NBR_GET_CAPABILITIES = nbr::ControlCode(3019);
constexpr uint32_t IOCTL_NBR_SET_CAPABILITIES = nbr::ControlCode(3020);
constexpr uint32_t IOCTL_NBR_GET_DEVICE_ID = nbr::ControlCode(3021);

static_assert(IOCTL_NBR_START == 0x82362EE0 && IOCTL_NBR_GET_DEVICE_NAMES == 0x82362F04 &&
              IOCTL_NBR_GET_DEVICE_ID == 0x82362F34);
