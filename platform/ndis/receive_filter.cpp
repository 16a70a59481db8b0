#include "receive_filter.h"

#include <algorithm>
#include <cstring>

#include "win/ndis.h"

namespace win::ndis {

bool PassesPacketFilter(uint32_t filter, FrameClass frameClass, const uint8_t* frame, size_t length,
                        const std::vector<MacAddress>& multicastList) {
    constexpr size_t kHeaderSize = 14;
    if (length < kHeaderSize) return false;
    if (filter & NDIS_PACKET_TYPE_PROMISCUOUS) return true;
    switch (frameClass) {
        case FrameClass::Host: return filter & NDIS_PACKET_TYPE_DIRECTED;
        case FrameClass::Broadcast: return filter & NDIS_PACKET_TYPE_BROADCAST;
        case FrameClass::Multicast: {
            if (filter & NDIS_PACKET_TYPE_ALL_MULTICAST) return true;
            if (!(filter & NDIS_PACKET_TYPE_MULTICAST)) return false;
            MacAddress destination;
            std::memcpy(destination.data(), frame, destination.size());
            return std::find(multicastList.begin(), multicastList.end(), destination) != multicastList.end();
        }
        case FrameClass::OtherHost: return false;
    }
    return false;
}

}  // namespace win::ndis
