#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "win/ndis.h"

namespace {

TEST(NdisPackets, PoolHandsOutItsDescriptorsWithReservedAreaAndEmptyChains) {
    NDIS_STATUS status;
    NDIS_HANDLE pool = nullptr;
    NdisAllocatePacketPool(&status, &pool, 2, 40);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    PNDIS_PACKET a = nullptr, b = nullptr, c = nullptr;
    NdisAllocatePacket(&status, &a, pool);
    NdisAllocatePacket(&status, &b, pool);
    ASSERT_TRUE(a && b);
    std::memset(a->ProtocolReserved, 0xAB, 40);
    std::memset(b->ProtocolReserved, 0xCD, 40);
    EXPECT_EQ(a->ProtocolReserved[39], 0xAB) << "reserved areas do not overlap";
    NdisAllocatePacket(&status, &c, pool);
    EXPECT_EQ(status, NDIS_STATUS_RESOURCES);

    std::vector<uint8_t> first(10, 1), second(20, 2);
    PMDL one = IoAllocateMdl(first.data(), 10, FALSE, FALSE, nullptr);
    PMDL two = IoAllocateMdl(second.data(), 20, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(one);
    MmBuildMdlForNonPagedPool(two);
    NdisChainBufferAtFront(a, two);
    NdisChainBufferAtFront(a, one);
    UINT count = 0, total = 0;
    PNDIS_BUFFER head = nullptr, next = nullptr;
    NdisQueryPacket(a, nullptr, &count, &head, &total);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(total, 30u);
    EXPECT_EQ(head, one);
    NdisGetNextBuffer(head, &next);
    EXPECT_EQ(next, two);
    PNDIS_BUFFER taken = nullptr;
    NdisUnchainBufferAtFront(a, &taken);
    EXPECT_EQ(taken, one);
    NdisUnchainBufferAtFront(a, &taken);
    EXPECT_EQ(taken, two);
    NdisUnchainBufferAtFront(a, &taken);
    EXPECT_EQ(taken, nullptr);

    NdisChainBufferAtFront(b, one);
    NdisFreePacket(b);
    NdisAllocatePacket(&status, &c, pool);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    NdisQueryPacket(c, nullptr, &count, nullptr, &total);
    EXPECT_EQ(count, 0u) << "a descriptor comes back without the chain it was freed with";
    NdisFreePacket(a);
    NdisFreePacket(c);
    IoFreeMdl(one);
    IoFreeMdl(two);
    NdisFreePacketPool(pool);
}

}  // namespace
