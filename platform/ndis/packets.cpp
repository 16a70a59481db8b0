// Packet and buffer pools and the buffer chain of a packet.
#include <mutex>
#include <vector>

#include "ndis_internal.h"

namespace {

struct PacketPool {
    std::mutex lock;
    std::vector<PNDIS_PACKET> free;
    UINT descriptors = 0;
    size_t descriptorSize = 0;
    UCHAR* memory = nullptr;
};

struct BufferPool {
    UINT descriptors = 0;
};

PacketPool* poolOf(NDIS_HANDLE handle) { return static_cast<PacketPool*>(handle); }

}  // namespace

void NdisAllocatePacketPool(PNDIS_STATUS status, PNDIS_HANDLE poolHandle, UINT numberOfDescriptors,
                            UINT protocolReservedLength) {
    *poolHandle = nullptr;
    const size_t descriptorSize =
        (offsetof(NDIS_PACKET, ProtocolReserved) + protocolReservedLength + alignof(NDIS_PACKET) - 1) &
        ~(alignof(NDIS_PACKET) - 1);
    auto* memory = static_cast<UCHAR*>(
        ExAllocatePoolWithTag(NonPagedPool, descriptorSize * numberOfDescriptors + 1, win::ndis::kPacketPoolTag));
    if (!memory) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    auto* pool = new PacketPool;
    pool->descriptors = numberOfDescriptors;
    pool->descriptorSize = descriptorSize;
    pool->memory = memory;
    for (UINT i = numberOfDescriptors; i > 0; --i)
        pool->free.push_back(reinterpret_cast<PNDIS_PACKET>(memory + (i - 1) * descriptorSize));
    *poolHandle = pool;
    *status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacketPool(NDIS_HANDLE poolHandle) {
    PacketPool* pool = poolOf(poolHandle);
    if (!pool) return;
    if (pool->free.size() != pool->descriptors)
        win::kernel::assertionFailed("NdisFreePacketPool with packets still allocated", __FILE__, __LINE__);
    ExFreePoolWithTag(pool->memory, win::ndis::kPacketPoolTag);
    delete pool;
}

void NdisAllocatePacket(PNDIS_STATUS status, PNDIS_PACKET* packet, NDIS_HANDLE poolHandle) {
    *packet = nullptr;
    PacketPool* pool = poolOf(poolHandle);
    if (win::ndis::takePacketAllocationFailure()) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    std::lock_guard lock(pool->lock);
    if (pool->free.empty()) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    PNDIS_PACKET taken = pool->free.back();
    pool->free.pop_back();
    std::memset(taken, 0, pool->descriptorSize);
    taken->Private.Pool = pool;
    *packet = taken;
    *status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacket(PNDIS_PACKET packet) {
    PacketPool* pool = poolOf(packet->Private.Pool);
    std::lock_guard lock(pool->lock);
    pool->free.push_back(packet);
}

void NdisReinitializePacket(PNDIS_PACKET packet) {
    packet->Private.Head = packet->Private.Tail = nullptr;
    packet->Private.ValidCounts = FALSE;
}

void NdisAllocateBufferPool(PNDIS_STATUS status, PNDIS_HANDLE poolHandle, UINT numberOfDescriptors) {
    auto* pool =
        static_cast<BufferPool*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(BufferPool), win::ndis::kBufferPoolTag));
    if (!pool) {
        *poolHandle = nullptr;
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    pool->descriptors = numberOfDescriptors;
    *poolHandle = pool;
    *status = NDIS_STATUS_SUCCESS;
}

void NdisFreeBufferPool(NDIS_HANDLE poolHandle) {
    if (poolHandle) ExFreePoolWithTag(poolHandle, win::ndis::kBufferPoolTag);
}

void NdisAllocateBuffer(PNDIS_STATUS status, PNDIS_BUFFER* buffer, NDIS_HANDLE, PVOID virtualAddress, UINT length) {
    *buffer = IoAllocateMdl(virtualAddress, length, FALSE, FALSE, nullptr);
    if (*buffer) MmBuildMdlForNonPagedPool(*buffer);
    *status = *buffer ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

void NdisFreeBuffer(PNDIS_BUFFER buffer) { IoFreeMdl(buffer); }

void NdisChainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER buffer) {
    PNDIS_BUFFER last = buffer;
    while (last->Next) last = last->Next;
    last->Next = packet->Private.Head;
    if (!packet->Private.Head) packet->Private.Tail = last;
    packet->Private.Head = buffer;
    packet->Private.ValidCounts = FALSE;
}

void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer) {
    PNDIS_BUFFER last = buffer;
    while (last->Next) last = last->Next;
    if (packet->Private.Tail)
        packet->Private.Tail->Next = buffer;
    else
        packet->Private.Head = buffer;
    packet->Private.Tail = last;
    packet->Private.ValidCounts = FALSE;
}

void NdisUnchainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER* buffer) {
    *buffer = packet->Private.Head;
    if (!*buffer) return;
    packet->Private.Head = (*buffer)->Next;
    if (!packet->Private.Head) packet->Private.Tail = nullptr;
    (*buffer)->Next = nullptr;
    packet->Private.ValidCounts = FALSE;
}

void NdisQueryPacket(PNDIS_PACKET packet, PUINT physicalBufferCount, PUINT bufferCount, PNDIS_BUFFER* firstBuffer,
                     PUINT totalPacketLength) {
    UINT count = 0, total = 0;
    for (PNDIS_BUFFER buffer = packet->Private.Head; buffer; buffer = buffer->Next) {
        ++count;
        total += MmGetMdlByteCount(buffer);
    }
    if (physicalBufferCount) *physicalBufferCount = count;
    if (bufferCount) *bufferCount = count;
    if (firstBuffer) *firstBuffer = packet->Private.Head;
    if (totalPacketLength) *totalPacketLength = total;
}

void NdisGetNextBuffer(PNDIS_BUFFER currentBuffer, PNDIS_BUFFER* nextBuffer) { *nextBuffer = currentBuffer->Next; }

void NdisQueryBufferSafe(PNDIS_BUFFER buffer, PVOID* virtualAddress, PUINT length, MM_PAGE_PRIORITY priority) {
    if (length) *length = MmGetMdlByteCount(buffer);
    *virtualAddress = win::ndis::takeBufferQueryFailure() ? nullptr : MmGetSystemAddressForMdlSafe(buffer, priority);
}

void NdisQueryBuffer(PNDIS_BUFFER buffer, PVOID* virtualAddress, PUINT length) {
    NdisQueryBufferSafe(buffer, virtualAddress, length, HighPagePriority);
}
