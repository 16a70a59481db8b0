// The packet filter and multicast list an NDIS protocol sets on its binding, applied in user space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packet_socket.h"

namespace win::ndis {

// A frame passes when its class is one the filter value admits (0: nothing before the filter is set).
bool PassesPacketFilter(uint32_t filter, FrameClass frameClass, const uint8_t* frame, size_t length,
                        const std::vector<MacAddress>& multicastList);

}  // namespace win::ndis
