#include "../receive_filter.h"

#include <gtest/gtest.h>

#include "win/ndis.h"

namespace {

using win::ndis::FrameClass;
using win::ndis::MacAddress;

TEST(ReceiveFilter, FilterValuesAdmitTheirFrameClasses) {
    const MacAddress joined = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};
    std::vector<uint8_t> toJoined(60, 0), toOther(60, 0);
    std::copy(joined.begin(), joined.end(), toJoined.begin());
    toOther[0] = 0x01;
    toOther[5] = 0x42;
    const std::vector<MacAddress> list = {joined};
    const struct {
        ULONG filter;
        FrameClass frameClass;
        const std::vector<uint8_t>* frame;
        bool passes;
    } rows[] = {
        {0, FrameClass::Multicast, &toJoined, false},  // nothing before the filter is set
        {NDIS_PACKET_TYPE_MULTICAST, FrameClass::Multicast, &toJoined, true},
        {NDIS_PACKET_TYPE_MULTICAST, FrameClass::Multicast, &toOther, false},
        {NDIS_PACKET_TYPE_MULTICAST, FrameClass::Host, &toJoined, false},
        {NDIS_PACKET_TYPE_MULTICAST, FrameClass::Broadcast, &toJoined, false},
        {NDIS_PACKET_TYPE_ALL_MULTICAST, FrameClass::Multicast, &toOther, true},
        {NDIS_PACKET_TYPE_DIRECTED, FrameClass::Host, &toOther, true},
        {NDIS_PACKET_TYPE_BROADCAST, FrameClass::Broadcast, &toOther, true},
        {NDIS_PACKET_TYPE_DIRECTED, FrameClass::OtherHost, &toOther, false},
        {NDIS_PACKET_TYPE_PROMISCUOUS, FrameClass::OtherHost, &toOther, true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(win::ndis::PassesPacketFilter(row.filter, row.frameClass, row.frame->data(), row.frame->size(), list),
                  row.passes)
            << "filter " << row.filter << " class " << int(row.frameClass);
    EXPECT_FALSE(
        win::ndis::PassesPacketFilter(NDIS_PACKET_TYPE_PROMISCUOUS, FrameClass::Host, toJoined.data(), 13, list))
        << "a frame shorter than its Ethernet header is no frame";
}

}  // namespace
