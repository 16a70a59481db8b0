// The receive path: discovery frames, one per queued read of the adapter's reader.
#include "nbr.h"

namespace {

constexpr UINT kHeaderSize = 14;
constexpr UINT kSmallestFrame = 22;  // up to and with the SNAP protocol identifier
constexpr UINT kProtocolOffset = 20;

// Steps 1 and 2 of the filter: the frame is dropped, but accepted as far as NDIS is concerned.
bool Configured(const char* routine, NbrAdapterContext* adapter) {
    if (!(g_NbrExtension->RunMode & RUN_MODE_RECEIVE)) {
        NBR_TRACE_IN(routine, DBG_STATUS, "Not Configured for receive, Rejecting\n");
        return false;
    }
    if (!AdapterReady(adapter)) {
        NBR_TRACE_IN(routine, DBG_STATUS, "Adapter Not Ready, Rejecting\n");
        return false;
    }
    return true;
}

bool IsDiscoveryProtocol(const char* routine, const UCHAR* protocol) {
    if (protocol[0] == 0x20 && protocol[1] == 0x00) return true;
    NBR_TRACE_IN(routine, DBG_FAILURE, "Not NBR Packet, Rejecting\n");
    return false;
}

PIRP TakeReadFor(const char* routine, NbrAdapterContext* adapter) {
    PIRP irp = NbrTakeRead(adapter);
    if (!irp) NBR_TRACE_IN(routine, DBG_RECEIVE, "No Packet Buffers, Rejecting\n");
    return irp;
}

void Delivered(NbrAdapterContext* adapter, PIRP irp, ULONG bytes) {
    NbrCompleteRead(adapter, irp, STATUS_SUCCESS, bytes);
    ++adapter->Statistics[STAT_RECEIVED];
}

}  // namespace

NDIS_STATUS ProtocolReceive(NDIS_HANDLE context, NDIS_HANDLE, PVOID header, UINT headerSize, PVOID lookahead,
                            UINT lookaheadSize, UINT) {
    auto* adapter = static_cast<NbrAdapterContext*>(context);
    NBR_TRACE(DBG_RECEIVE, "HeaderSize=%u LookaheadSize=%u\n", headerSize, lookaheadSize);
    if (!Configured(__func__, adapter)) return NDIS_STATUS_SUCCESS;
    // Bytes 20 and 21 of the frame are lookahead bytes 6 and 7: a shorter lookahead is a runt.
    if (headerSize != kHeaderSize || lookaheadSize < kSmallestFrame - kHeaderSize) {
        NBR_TRACE(DBG_FAILURE, "Runt Packet, Rejecting\n");
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    if (!IsDiscoveryProtocol(__func__, static_cast<const UCHAR*>(lookahead) + kProtocolOffset - kHeaderSize))
        return NDIS_STATUS_NOT_ACCEPTED;
    PIRP irp = TakeReadFor(__func__, adapter);
    if (!irp) return NDIS_STATUS_NOT_ACCEPTED;
    auto* destination = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    if (!destination) {
        NBR_TRACE(DBG_FAILURE, "MmGetSystemAddressForMdlSafe Failed, Rejecting\n");
        NbrQueueRead(adapter, irp);
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const ULONG room = MmGetMdlByteCount(irp->MdlAddress);
    ULONG copied = headerSize < room ? headerSize : room;
    RtlCopyMemory(destination, header, copied);
    const ULONG more = lookaheadSize < room - copied ? lookaheadSize : room - copied;
    RtlCopyMemory(destination + copied, lookahead, more);
    Delivered(adapter, irp, copied + more);
    return NDIS_STATUS_SUCCESS;
}

void ProtocolReceiveComplete(NDIS_HANDLE) {}

INT ProtocolReceivePacket(NDIS_HANDLE context, PNDIS_PACKET packet) {
    auto* adapter = static_cast<NbrAdapterContext*>(context);
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, nullptr, &total);
    NBR_TRACE(DBG_RECEIVE, "PacketSize=%u\n", total);
    if (!Configured(__func__, adapter)) return 0;
    if (total < kSmallestFrame) {
        NBR_TRACE(DBG_FAILURE, "Runt Packet (Size=%d) : REJECTING\n", int(total));
        return 0;
    }
    if (total > adapter->Mtu) {
        NBR_TRACE(DBG_FAILURE, "MTU Exceedes Packet (Size=%d) : Rejecting\n", int(total));
        return 0;
    }
    UCHAR head[kSmallestFrame];
    if (!CopyFromPacket(packet, 0, head, kSmallestFrame) || !IsDiscoveryProtocol(__func__, head + kProtocolOffset))
        return 0;
    PIRP irp = TakeReadFor(__func__, adapter);
    if (!irp) return 0;
    auto* destination = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    const ULONG room = MmGetMdlByteCount(irp->MdlAddress);
    const UINT bytes = total < room ? total : room;
    if (!destination || !CopyFromPacket(packet, 0, destination, bytes)) {
        NBR_TRACE(DBG_FAILURE, "NdisQueryBufferSafe() Out of System Resources, Rejecting\n");
        NbrQueueRead(adapter, irp);
        return 0;
    }
    Delivered(adapter, irp, bytes);
    return 0;
}

BOOLEAN CopyFromPacket(PNDIS_PACKET packet, UINT offset, UCHAR* destination, UINT length) {
    PNDIS_BUFFER buffer = nullptr;
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, &buffer, &total);
    if (total < offset || total - offset < length) return FALSE;
    UINT skip = offset;
    while (buffer && length > 0) {
        PVOID address = nullptr;
        UINT size = 0;
        NdisQueryBufferSafe(buffer, &address, &size, NormalPagePriority);
        if (!address) return FALSE;
        if (skip < size) {
            const UINT take = size - skip < length ? size - skip : length;
            RtlCopyMemory(destination, static_cast<const UCHAR*>(address) + skip, take);
            destination += take;
            length -= take;
            skip = 0;
        } else {
            skip -= size;
        }
        NdisGetNextBuffer(buffer, &buffer);
    }
    return length == 0;
}
