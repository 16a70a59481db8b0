// The control and adapter devices: opens and the reader role, reads of received frames, cleanup and cancel.
#include "nbr.h"

namespace {

// Sets the IRP's status and byte count, then completes it with no priority boost. The IRP must not
// be touched after this call. The status is returned so that dispatch routines can return it
// directly.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// This is the packet descriptor that DispatchRead stored in the IRP's first driver-context slot.
// It is meaningful only for reads that got past the packet allocation.
PNDIS_PACKET DescriptorOf(PIRP irp) { return static_cast<PNDIS_PACKET>(irp->Tail.Overlay.DriverContext[0]); }
// The descriptor's ProtocolReserved area serves as the read's queue entry. It holds the list link
// and pointers back to the packet and the IRP.
NbrPacketExtension* ExtensionOf(PNDIS_PACKET packet) {
    return reinterpret_cast<NbrPacketExtension*>(packet->ProtocolReserved);
}

}  // namespace

// Returns null for the control device, or when no driver-wide context exists. Only adapter devices
// have their DeviceExtension treated as an NbrAdapterContext.
NbrAdapterContext* AdapterOf(PDEVICE_OBJECT device) {
    if (!g_NbrExtension || device == g_NbrExtension->ControlDevice) return nullptr;
    return static_cast<NbrAdapterContext*>(device->DeviceExtension);
}

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NbrAdapterContext* adapter = AdapterOf(device);
    // The first open of an adapter device takes the reader role, which is tested and set under
    // ReadLock so that two opens cannot both take it. Later opens still succeed, but DispatchRead
    // refuses their reads.
    if (adapter && stack->MajorFunction == IRP_MJ_CREATE) {
        KIRQL irql;
        KeAcquireSpinLock(&adapter->ReadLock, &irql);
        const bool assigned = adapter->Reader == nullptr;
        if (assigned) adapter->Reader = stack->FileObject;
        KeReleaseSpinLock(&adapter->ReadLock, irql);
        NBR_TRACE(DBG_CALLS, "%s Read Privileges\n", assigned ? "ASSIGNED" : "DENIED");
    } else if (adapter && stack->MajorFunction == IRP_MJ_CLOSE) {
        KIRQL irql;
        KeAcquireSpinLock(&adapter->ReadLock, &irql);
        // Only a close through the file object that holds the role gives it up. Closes of any
        // other handle leave it in place.
        if (adapter->Reader == stack->FileObject) adapter->Reader = nullptr;
        KeReleaseSpinLock(&adapter->ReadLock, irql);
    } else if (stack->MajorFunction != IRP_MJ_CREATE && stack->MajorFunction != IRP_MJ_CLOSE) {
        NBR_TRACE(DBG_FAILURE, "Invalid Request DO=%p IRP=%p MJ=%02x\n", device, irp, stack->MajorFunction);
    }
    // Every create and close is completed with success, including those on the control device.
    // Other major functions are only traced.
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchRead(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NbrAdapterContext* adapter = AdapterOf(device);
    if (!adapter) return Complete(irp, STATUS_NOT_SUPPORTED, 0);
    if (adapter->Reader != stack->FileObject) {
        NBR_TRACE(DBG_FAILURE, "No READ Privileges : FAIL\n");
        return Complete(irp, STATUS_NOT_SUPPORTED, 0);
    }
    // The caller's MDL becomes the packet's only buffer, so a zero-length read, or one with no
    // MDL, is refused.
    if (stack->Parameters.Read.Length == 0 || !irp->MdlAddress) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    NDIS_STATUS status;
    PNDIS_PACKET packet = nullptr;
    // Each pending read holds one descriptor from ReadPacketPool. The pool's size therefore caps
    // how many reads can be pending, and reads beyond that fail with
    // STATUS_INSUFFICIENT_RESOURCES.
    NdisAllocatePacket(&status, &packet, adapter->ReadPacketPool);
    if (status != NDIS_STATUS_SUCCESS) {
        NBR_TRACE(DBG_FAILURE, "NdisAllocatePacket FAIL[%08x]\n", unsigned(status));
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    NbrPacketExtension* extension = ExtensionOf(packet);
    extension->Kind = NBR_PACKET_READ;
    extension->Packet = packet;
    extension->Request = irp;
    irp->Tail.Overlay.DriverContext[0] = packet;
    // The caller's own buffer is chained, so received data can land in it directly.
    // NbrCompleteRead unchains it before the descriptor goes back to the pool.
    NdisChainBufferAtFront(packet, irp->MdlAddress);
    // The IRP is marked pending before it is queued. Once it is in the queue, a cancel or a
    // receive may complete it before this routine returns STATUS_PENDING.
    IoMarkIrpPending(irp);
    NbrQueueRead(adapter, irp);
    return STATUS_PENDING;
}

// Returns the oldest queued read whose cancel routine could still be cleared, already unlinked, or
// null if there is none. The caller then owns the IRP and must finish it with NbrCompleteRead.
PIRP NbrTakeRead(NbrAdapterContext* adapter) {
    PIRP taken = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ReadLock, &irql);
    for (PLIST_ENTRY entry = adapter->ReadQueue.Flink; entry != &adapter->ReadQueue; entry = entry->Flink) {
        auto* extension = CONTAINING_RECORD(entry, NbrPacketExtension, Link);
        PIRP irp = static_cast<PIRP>(extension->Request);
        if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;  // its cancel routine owns it
        RemoveEntryList(entry);
        taken = irp;
        break;
    }
    KeReleaseSpinLock(&adapter->ReadLock, irql);
    return taken;
}

void NbrQueueRead(NbrAdapterContext* adapter, PIRP irp) {
    NbrPacketExtension* extension = ExtensionOf(DescriptorOf(irp));
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ReadLock, &irql);
    InsertTailList(&adapter->ReadQueue, &extension->Link);
    // The routine is set while ReadLock is held. A CancelRoutine that starts now therefore waits
    // on the lock until the entry is fully queued.
    IoSetCancelRoutine(irp, CancelRoutine);
    // A cancel that came before the routine was set finds no routine: the read is taken back here.
    const bool cancelled = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
    if (cancelled) RemoveEntryList(&extension->Link);
    KeReleaseSpinLock(&adapter->ReadLock, irql);
    // The completion runs after ReadLock is released, as it does in cleanup and cancel.
    if (cancelled) NbrCompleteRead(adapter, irp, STATUS_CANCELLED, 0);
}

// The caller must already have unlinked the IRP and own it. The information argument is the byte
// count reported to the reader.
void NbrCompleteRead(NbrAdapterContext*, PIRP irp, NTSTATUS status, ULONG_PTR information) {
    PNDIS_PACKET packet = DescriptorOf(irp);
    PNDIS_BUFFER buffer = nullptr;
    // The MDL belongs to the IRP, so it is only unchained, not freed. This leaves the descriptor
    // empty before it returns to the pool.
    NdisUnchainBufferAtFront(packet, &buffer);
    NdisFreePacket(packet);
    Complete(irp, status, information);
}

// Cancels the queued reads that were issued through the file object being cleaned up. Reads from
// other file objects stay queued.
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
    NbrAdapterContext* adapter = AdapterOf(device);
    if (adapter) {
        PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
        LIST_ENTRY cancelled;
        InitializeListHead(&cancelled);
        KIRQL irql;
        KeAcquireSpinLock(&adapter->ReadLock, &irql);
        for (PLIST_ENTRY entry = adapter->ReadQueue.Flink; entry != &adapter->ReadQueue;) {
            auto* extension = CONTAINING_RECORD(entry, NbrPacketExtension, Link);
            // The next entry is read before the current one can be moved to the local list.
            entry = entry->Flink;
            PIRP read = static_cast<PIRP>(extension->Request);
            if (IoGetCurrentIrpStackLocation(read)->FileObject != file) continue;
            if (IoSetCancelRoutine(read, nullptr) == nullptr) continue;  // a cancel is completing it
            RemoveEntryList(&extension->Link);
            // Entries are gathered on a local list so that each can be completed after ReadLock is
            // released.
            InsertTailList(&cancelled, &extension->Link);
        }
        KeReleaseSpinLock(&adapter->ReadLock, irql);
        while (!IsListEmpty(&cancelled)) {
            auto* extension = CONTAINING_RECORD(RemoveHeadList(&cancelled), NbrPacketExtension, Link);
            NbrCompleteRead(adapter, static_cast<PIRP>(extension->Request), STATUS_CANCELLED, 0);
        }
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

// The I/O manager calls this holding the cancel spin lock, which is released first. The routine
// only runs if the cancel routine was still set. Every path that unlinks a read clears the routine
// first, so the entry is still queued when it is unlinked here under ReadLock.
void CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    NbrAdapterContext* adapter = AdapterOf(device);
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ReadLock, &irql);
    RemoveEntryList(&ExtensionOf(DescriptorOf(irp))->Link);
    KeReleaseSpinLock(&adapter->ReadLock, irql);
    NbrCompleteRead(adapter, irp, STATUS_CANCELLED, 0);
}
