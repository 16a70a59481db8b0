// Starting and stopping an adapter, its timer, the work queue and worker thread, and the send.
#include "nbr.h"
#include "nbr_messages.h"

namespace {

void ArmTimer(NbrAdapterContext* adapter) {
    const LONGLONG seconds = adapter->TransmitFrequency;
    LARGE_INTEGER due;
    due.QuadPart = -seconds * 10000000;
    KeSetTimerEx(&adapter->Timer, due, LONG(seconds * 1000), &adapter->TimerDpc);
}

void ReleaseSend(NbrAdapterContext* adapter, PNDIS_PACKET packet) {
    PNDIS_BUFFER buffer = nullptr;
    NdisUnchainBufferAtFront(packet, &buffer);
    if (buffer) IoFreeMdl(buffer);
    NdisFreePacket(packet);
    KeSetEvent(&adapter->SendIdle, 0, FALSE);
}

}  // namespace

// The flag changes under the adapter's state lock together with the timer and the send that go with it, so a
// start from a control code and the start at the end of the adapter's binding count once.
NTSTATUS StartInterface(NbrAdapterContext* adapter) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->StateLock, &irql);
    if (adapter->Enabled) {
        KeReleaseSpinLock(&adapter->StateLock, irql);
        NBR_TRACE(DBG_SKIPPED_START, "InterfaceEnabled=%d : SKIPPING Start\n", 1);
        return STATUS_SUCCESS;
    }
    if (g_NbrExtension->RunMode & RUN_MODE_SEND) {
        NbrDriverSendQueue(adapter, NbrDriverSendPacket, 0);
        ArmTimer(adapter);
    }
    ++adapter->Statistics[STAT_STARTS];
    adapter->Enabled = 1;
    KeReleaseSpinLock(&adapter->StateLock, irql);
    WriteEventLog(DRIVER_MSG_DRIVER_STARTED, nullptr, 0, nullptr, 0);
    return STATUS_SUCCESS;
}

NTSTATUS StopInterface(NbrAdapterContext* adapter) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->StateLock, &irql);
    if (!adapter->Enabled) {
        KeReleaseSpinLock(&adapter->StateLock, irql);
        NBR_TRACE(DBG_CALLS, "Interface already disabled\n");
        return STATUS_SUCCESS;
    }
    KeCancelTimer(&adapter->Timer);
    NbrDriverSendQueue(adapter, NbrDriverSendPacket, 1);
    ++adapter->Statistics[STAT_STOPS];
    adapter->Enabled = 0;
    KeReleaseSpinLock(&adapter->StateLock, irql);
    WriteEventLog(DRIVER_MSG_DRIVER_STOPPED, nullptr, 0, nullptr, 0);
    return STATUS_SUCCESS;
}

void RearmInterface(NbrAdapterContext* adapter) {
    if (!(g_NbrExtension->RunMode & RUN_MODE_SEND)) return;
    KIRQL irql;
    KeAcquireSpinLock(&adapter->StateLock, &irql);
    if (adapter->Enabled) {
        KeCancelTimer(&adapter->Timer);
        ArmTimer(adapter);
    }
    KeReleaseSpinLock(&adapter->StateLock, irql);
}

void NbrDriverTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    NbrDriverSendQueue(static_cast<NbrAdapterContext*>(context), NbrDriverSendPacket, 0);
}

BOOLEAN NbrDriverSendQueue(NbrAdapterContext* adapter, NbrWorkRoutine routine, ULONG context) {
    NbrDriverExtension* extension = g_NbrExtension;
    auto* entry = static_cast<NbrWorkEntry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(NbrWorkEntry), TAG_WORK_ENTRY));
    if (!entry) {
        NBR_TRACE(DBG_FAILURE, "ExAllocatePoolWithTag(%u) FAIL\n", unsigned(sizeof(NbrWorkEntry)));
        WriteAllocationFailure(__func__);
        return FALSE;
    }
    entry->Routine = routine;
    entry->Adapter = adapter;
    entry->Context = context;
    IncrementRefCount(&adapter->PendingWork);
    KIRQL irql;
    KeAcquireSpinLock(&extension->WorkLock, &irql);
    InsertTailList(&extension->WorkQueue, &entry->Link);
    KeReleaseSpinLock(&extension->WorkLock, irql);
    NBR_TRACE(DBG_WORK, "queued routine for %wZ context %u\n", &adapter->ShortName, unsigned(context));
    KeSetEvent(&extension->WorkEvent, 0, FALSE);
    return TRUE;
}

void NbrDiscardQueuedWork(NbrAdapterContext* adapter) {
    NbrDriverExtension* extension = g_NbrExtension;
    LIST_ENTRY discarded;
    InitializeListHead(&discarded);
    KIRQL irql;
    KeAcquireSpinLock(&extension->WorkLock, &irql);
    for (PLIST_ENTRY entry = extension->WorkQueue.Flink; entry != &extension->WorkQueue;) {
        PLIST_ENTRY next = entry->Flink;
        if (CONTAINING_RECORD(entry, NbrWorkEntry, Link)->Adapter == adapter) {
            RemoveEntryList(entry);
            InsertTailList(&discarded, entry);
        }
        entry = next;
    }
    KeReleaseSpinLock(&extension->WorkLock, irql);
    while (!IsListEmpty(&discarded)) {
        ExFreePoolWithTag(CONTAINING_RECORD(RemoveHeadList(&discarded), NbrWorkEntry, Link), TAG_WORK_ENTRY);
        DecrementRefCount(&adapter->PendingWork);
    }
}

void WorkerThreadFunction(PVOID context) {
    auto* extension = static_cast<NbrDriverExtension*>(context);
    KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    bool terminating = false;
    for (;;) {
        KIRQL irql;
        KeAcquireSpinLock(&extension->WorkLock, &irql);
        NbrWorkEntry* entry = nullptr;
        if (!IsListEmpty(&extension->WorkQueue))
            entry = CONTAINING_RECORD(RemoveHeadList(&extension->WorkQueue), NbrWorkEntry, Link);
        KeReleaseSpinLock(&extension->WorkLock, irql);
        if (entry) {
            NBR_TRACE(DBG_WORK, "running routine for %wZ\n", &entry->Adapter->ShortName);
            entry->Routine(entry->Adapter, entry->Context);
            NbrAdapterContext* adapter = entry->Adapter;
            ExFreePoolWithTag(entry, TAG_WORK_ENTRY);
            DecrementRefCount(&adapter->PendingWork);
            continue;
        }
        if (terminating) {
            NBR_TRACE(DBG_WORK, "Terminating Worker Thread\n");
            PsTerminateSystemThread(STATUS_SUCCESS);
        }
        PVOID events[2] = {&extension->WorkEvent, &extension->TerminateEvent};
        const NTSTATUS woke =
            KeWaitForMultipleObjects(2, events, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        NBR_TRACE(DBG_WORK, "worker woke [%08x]\n", unsigned(woke));
        if (woke == STATUS_WAIT_1) terminating = true;
    }
}

void NbrDriverSendPacket(NbrAdapterContext* adapter, ULONG final) {
    if (!AdapterReady(adapter)) {
        NBR_TRACE(DBG_STATUS, "Adapter Not Ready, Skipping NBR Send\n");
        return;
    }
    ULONG address = 0, mask = 0;
    if (IpGetAddressAndMask(adapter->PermanentAddress, &address, &mask)) {
        adapter->IpAddress = address;
        adapter->IpMask = mask;
        if (address == 0) NBR_TRACE(DBG_CALLS, "IpGetAddressAndMask() returned IP Address = 0.0.0.0\n");
    } else {
        NBR_TRACE(DBG_FAILURE, "IpGetAddressAndMask() FAILED\n");
    }
    // The send buffer is rebuilt only once NDIS is done with the previous frame.
    KeWaitForSingleObject(&adapter->SendIdle, Executive, KernelMode, FALSE, nullptr);
    ULONG size = 0;
    if (!NT_SUCCESS(NbrBuildBuffer(adapter, adapter->SendBuffer, adapter->Mtu, BOOLEAN(final), &size))) {
        NBR_TRACE(DBG_FAILURE, "NbrBuildBuffer FAIL\n");
        return;
    }
    NDIS_STATUS status;
    PNDIS_PACKET packet = nullptr;
    NdisAllocatePacket(&status, &packet, adapter->SendPacketPool);
    if (status != NDIS_STATUS_SUCCESS) {
        NBR_TRACE(DBG_FAILURE, "NdisAllocatePacket FAIL[%08x]\n", unsigned(status));
        return;
    }
    auto* extension = reinterpret_cast<NbrPacketExtension*>(packet->ProtocolReserved);
    extension->Kind = NBR_PACKET_SEND;
    extension->Packet = packet;
    PMDL mdl = IoAllocateMdl(adapter->SendBuffer, size, FALSE, FALSE, nullptr);
    if (!mdl) {
        NBR_TRACE(DBG_FAILURE, "IoAllocateMdl(addr=%p,size=%u) FAIL\n", adapter->SendBuffer, unsigned(size));
        NdisFreePacket(packet);
        return;
    }
    MmBuildMdlForNonPagedPool(mdl);
    extension->Request = mdl;
    NdisChainBufferAtFront(packet, mdl);
    KeClearEvent(&adapter->SendIdle);
    IncrementRefCount(&adapter->PendingWork);  // until the send completes, also when NDIS pends it
    NdisSend(&status, adapter->BindingHandle, packet);
    ++adapter->Statistics[STAT_SENT];
    if (status == NDIS_STATUS_PENDING) return;
    if (status != NDIS_STATUS_SUCCESS)
        NBR_TRACE(DBG_FAILURE, "NdisSendPacket(ProtocolBindingContext=%p) FAIL[%08x]\n", adapter, unsigned(status));
    ReleaseSend(adapter, packet);
    DecrementRefCount(&adapter->PendingWork);
}

void ProtocolSendComplete(NDIS_HANDLE context, PNDIS_PACKET packet, NDIS_STATUS status) {
    auto* adapter = static_cast<NbrAdapterContext*>(context);
    auto* extension = reinterpret_cast<NbrPacketExtension*>(packet->ProtocolReserved);
    NBR_TRACE(DBG_WORK, "send complete [%08x]\n", unsigned(status));
    if (extension->Kind != NBR_PACKET_SEND)
        NBR_TRACE(DBG_FAILURE, "unexpected packet kind %u\n", unsigned(extension->Kind));
    ReleaseSend(adapter, packet);
    DecrementRefCount(&adapter->PendingWork);
}
