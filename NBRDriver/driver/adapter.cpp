// Adapter devices, binding and unbinding, requests, status and Plug and Play indications.
#include <new>

#include "frame_format.h"
#include "nbr.h"
#include "nbr_messages.h"

namespace {

const UCHAR kMulticast[6] = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC};
constexpr ULONG kMulticastFilter = NDIS_PACKET_TYPE_MULTICAST;

// The waiting NdisRequestSynchronous: its request and status, completed by ProtocolRequestComplete.
struct SynchronousRequest {
    NDIS_REQUEST request;
    NDIS_EVENT done;
    NDIS_STATUS status;
};

NTSTATUS MakeName(PUNICODE_STRING out, PCWSTR prefix, PCUNICODE_STRING name, ULONG tag) {
    UNICODE_STRING head;
    RtlInitUnicodeString(&head, prefix);
    const ULONG size = ULONG(head.Length) + name->Length + sizeof(WCHAR);
    if (size > 0xFFFF) return STATUS_NAME_TOO_LONG;
    out->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, size, tag));
    if (!out->Buffer) {
        WriteAllocationFailure("NbrCreateDevice");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    out->Length = 0;
    out->MaximumLength = USHORT(size);
    RtlAppendUnicodeStringToString(out, &head);
    RtlAppendUnicodeStringToString(out, name);
    out->Buffer[out->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

void FreeName(PUNICODE_STRING name, ULONG tag) {
    if (name->Buffer) ExFreePoolWithTag(name->Buffer, tag);
    name->Buffer = nullptr;
}

void FreeAdapterResources(NbrAdapterContext* adapter) {
    if (adapter->Platform) ExFreePool(adapter->Platform);
    if (adapter->Version) ExFreePoolWithTag(adapter->Version, TAG_LINK_NAME);
    if (adapter->BufferPool) NdisFreeBufferPool(adapter->BufferPool);
    if (adapter->SendPacketPool) NdisFreePacketPool(adapter->SendPacketPool);
    if (adapter->ReadPacketPool) NdisFreePacketPool(adapter->ReadPacketPool);
    adapter->Platform = adapter->Version = nullptr;
    adapter->BufferPool = adapter->SendPacketPool = adapter->ReadPacketPool = nullptr;
}

NTSTATUS InitializeAdapter(NbrAdapterContext* adapter) {
    NbrDriverExtension* extension = g_NbrExtension;
    adapter->AdapterNumber = 1;
    adapter->TransmitFrequency = extension->TransmitFrequency;
    adapter->HoldTime = extension->HoldTime;
    adapter->Capabilities = extension->Capabilities;
    RtlCopyMemory(adapter->MulticastAddress, kMulticast, sizeof kMulticast);
    adapter->PacketFilter = kMulticastFilter;
    KeInitializeDpc(&adapter->TimerDpc, NbrDriverTimerDpc, adapter);
    KeInitializeTimerEx(&adapter->Timer, NotificationTimer);
    NdisInitializeEvent(&adapter->OpenEvent);
    NdisInitializeEvent(&adapter->CloseEvent);
    KeInitializeSpinLock(&adapter->StateLock);
    KeInitializeSpinLock(&adapter->ReadLock);
    InitializeListHead(&adapter->ReadQueue);
    KeInitializeEvent(&adapter->SendIdle, NotificationEvent, TRUE);
    InitializeRefCount(&adapter->PendingWork);
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &adapter->ReadPacketPool, NBR_READ_DESCRIPTORS, sizeof(NbrPacketExtension));
    if (status == NDIS_STATUS_SUCCESS)
        NdisAllocatePacketPool(&status, &adapter->SendPacketPool, NBR_SEND_DESCRIPTORS, sizeof(NbrPacketExtension));
    if (status != NDIS_STATUS_SUCCESS) {
        NBR_TRACE_IN("NbrCreateDevice", DBG_FAILURE, "NdisAllocatePacketPool FAIL[%08x]\n", unsigned(status));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NdisAllocateBufferPool(&status, &adapter->BufferPool, NBR_READ_DESCRIPTORS + NBR_SEND_DESCRIPTORS);
    if (status != NDIS_STATUS_SUCCESS) {
        NBR_TRACE_IN("NbrCreateDevice", DBG_FAILURE, "NdisAllocateBufferPool FAIL[%08x]\n", unsigned(status));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    adapter->Platform = NbrDuplicateText(extension->Platform, PagedPool, TAG_LINK_NAME);
    if (!adapter->Platform) {
        NBR_TRACE_IN("NbrCreateDevice", DBG_FAILURE, "ExAllocatePoolWithTag(%d) PlatformString : FAIL\n",
                  int(std::strlen(extension->Platform) + 1));
        WriteAllocationFailure("NbrCreateDevice");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    adapter->Version = NbrDuplicateText(extension->Version, PagedPool, TAG_LINK_NAME);
    if (!adapter->Version) {
        NBR_TRACE_IN("NbrCreateDevice", DBG_FAILURE, "ExAllocatePoolWithTag(%d) VersionString : FAIL\n",
                  int(std::strlen(extension->Version) + 1));
        WriteAllocationFailure("NbrCreateDevice");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NbrAdapterContext* FindAdapter(PCUNICODE_STRING shortName) {
    NbrDriverExtension* extension = g_NbrExtension;
    NbrAdapterContext* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&extension->GlobalLock, &irql);
    for (PLIST_ENTRY entry = extension->AdapterList.Flink; entry != &extension->AdapterList; entry = entry->Flink) {
        auto* adapter = CONTAINING_RECORD(entry, NbrAdapterContext, Link);
        if (RtlEqualUnicodeString(&adapter->ShortName, shortName, TRUE)) {
            found = adapter;
            break;
        }
    }
    KeReleaseSpinLock(&extension->GlobalLock, irql);
    return found;
}

NDIS_STATUS NdisRequestSynchronous(BOOLEAN isSet, NDIS_OID oid, PVOID buffer, UINT length, NDIS_HANDLE binding) {
    SynchronousRequest pending{};
    NdisInitializeEvent(&pending.done);
    pending.request.RequestType = isSet ? NdisRequestSetInformation : NdisRequestQueryInformation;
    pending.request.DATA.QUERY_INFORMATION.Oid = oid;
    pending.request.DATA.QUERY_INFORMATION.InformationBuffer = buffer;
    pending.request.DATA.QUERY_INFORMATION.InformationBufferLength = length;
    NDIS_STATUS status;
    NdisRequest(&status, binding, &pending.request);
    if (status == NDIS_STATUS_SUCCESS) return status;
    if (status != NDIS_STATUS_PENDING) return STATUS_UNSUCCESSFUL;
    // The request lives on this stack: wait for its completion however long it takes.
    NdisWaitEvent(&pending.done, 0);
    return pending.status;
}

NTSTATUS QueryAdapter(NbrAdapterContext* adapter) {
    struct {
        BOOLEAN isSet;
        NDIS_OID oid;
        const char* name;
        PVOID buffer;
        UINT length;
    } const requests[] = {
        {FALSE, OID_802_3_PERMANENT_ADDRESS, "OID_802_3_PERMANENT_ADDRESS", adapter->PermanentAddress, 6},
        {FALSE, OID_GEN_MAXIMUM_TOTAL_SIZE, "OID_GEN_MAXIMUM_TOTAL_SIZE", &adapter->Mtu, sizeof(ULONG)},
        {FALSE, OID_GEN_MAC_OPTIONS, "OID_GEN_MAC_OPTIONS", &adapter->MacOptions, sizeof(ULONG)},
        {TRUE, OID_802_3_MULTICAST_LIST, "OID_802_3_MULTICAST_LIST", adapter->MulticastAddress, 6},
        {TRUE, OID_GEN_CURRENT_PACKET_FILTER, "OID_GEN_CURRENT_PACKET_FILTER", &adapter->PacketFilter, sizeof(ULONG)},
    };
    for (const auto& request : requests) {
        NDIS_STATUS status =
            NdisRequestSynchronous(request.isSet, request.oid, request.buffer, request.length, adapter->BindingHandle);
        if (status != NDIS_STATUS_SUCCESS) {
            NBR_TRACE_IN("ProtocolBindAdapter", DBG_FAILURE, "NdisRequestSynchronous() %s FAIL[%08x]\n", request.name,
                         unsigned(status));
            return STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_SUCCESS;
}

NDIS_STATUS CloseAdapter(NbrAdapterContext* adapter) {
    NdisResetEvent(&adapter->CloseEvent);
    NDIS_STATUS status;
    NdisCloseAdapter(&status, adapter->BindingHandle);
    if (status == NDIS_STATUS_PENDING) {
        NdisWaitEvent(&adapter->CloseEvent, 0);
        status = adapter->CloseStatus;
    }
    adapter->BindingHandle = nullptr;
    return status;
}

// Cancels the timer and waits until no DPC, queued send or send pending in NDIS can touch the adapter.
void QuiesceAdapter(NbrAdapterContext* adapter) {
    KeCancelTimer(&adapter->Timer);
    KeFlushQueuedDpcs();
    NbrDiscardQueuedWork(adapter);
    KeWaitForSingleObject(&adapter->PendingWork.Event, Executive, KernelMode, FALSE, nullptr);
}

}  // namespace

NTSTATUS NbrCreateDevice(PNDIS_STRING adapterName, PDEVICE_OBJECT* device, BOOLEAN* isNew) {
    *device = nullptr;
    UNICODE_STRING prefix, name = *adapterName;
    RtlInitUnicodeString(&prefix, u"\\Device\\");
    if (RtlPrefixUnicodeString(&prefix, &name, TRUE)) {
        name.Buffer += prefix.Length / sizeof(WCHAR);
        name.Length -= prefix.Length;
        name.MaximumLength -= prefix.Length;
    }
    UNICODE_STRING shortName{}, kernelName{}, linkName{};
    NTSTATUS status = MakeName(&shortName, u"NBR_", &name, TAG_SHORT_NAME);
    if (!NT_SUCCESS(status)) return status;
    if (NbrAdapterContext* existing = FindAdapter(&shortName)) {
        FreeName(&shortName, TAG_SHORT_NAME);
        *device = existing->Device;
        *isNew = FALSE;
        return STATUS_SUCCESS;
    }
    status = MakeName(&kernelName, u"\\Device\\", &shortName, TAG_KERNEL_NAME);
    if (NT_SUCCESS(status)) status = MakeName(&linkName, u"\\DosDevices\\", &shortName, TAG_LINK_NAME);
    PDEVICE_OBJECT created = nullptr;
    if (NT_SUCCESS(status)) {
        status = IoCreateDevice(g_NbrExtension->DriverObject, sizeof(NbrAdapterContext), &kernelName,
                                FILE_DEVICE_NETWORK, 0, FALSE, &created);
        if (!NT_SUCCESS(status)) {
            NBR_TRACE(DBG_FAILURE, "IoCreateDevice FAIL[%08x]\n", unsigned(status));
            status = STATUS_UNSUCCESSFUL;
        }
    }
    if (NT_SUCCESS(status)) {
        status = IoCreateSymbolicLink(&linkName, &kernelName);
        if (!NT_SUCCESS(status)) {
            NBR_TRACE(DBG_FAILURE, "IoCreateSymbolicLink FAIL[%08x]\n", unsigned(status));
            IoDeleteDevice(created);
            created = nullptr;
            status = STATUS_UNSUCCESSFUL;
        }
    }
    if (!NT_SUCCESS(status)) {
        FreeName(&linkName, TAG_LINK_NAME);
        FreeName(&kernelName, TAG_KERNEL_NAME);
        FreeName(&shortName, TAG_SHORT_NAME);
        return status;
    }
    auto* adapter = new (created->DeviceExtension) NbrAdapterContext{};
    adapter->Device = created;
    adapter->ShortName = shortName;
    adapter->KernelName = kernelName;
    adapter->LinkName = linkName;
    status = InitializeAdapter(adapter);
    if (!NT_SUCCESS(status)) {
        NbrDeleteDevice(created);
        return status;
    }
    created->Flags |= DO_DIRECT_IO;
    created->Flags &= ~DO_DEVICE_INITIALIZING;
    *device = created;
    *isNew = TRUE;
    return STATUS_SUCCESS;
}

void NbrDeleteDevice(PDEVICE_OBJECT device) {
    auto* adapter = static_cast<NbrAdapterContext*>(device->DeviceExtension);
    // A start arms the timer of an adapter that is not bound too: bound or not, its timer and work go first.
    QuiesceAdapter(adapter);
    FreeAdapterResources(adapter);
    IoDeleteSymbolicLink(&adapter->LinkName);
    FreeName(&adapter->LinkName, TAG_LINK_NAME);
    FreeName(&adapter->KernelName, TAG_KERNEL_NAME);
    FreeName(&adapter->ShortName, TAG_SHORT_NAME);
    adapter->~NbrAdapterContext();
    IoDeleteDevice(device);
}

void ProtocolBindAdapter(PNDIS_STATUS status, NDIS_HANDLE, PNDIS_STRING deviceName, PVOID, PVOID) {
    NbrDriverExtension* extension = g_NbrExtension;
    NBR_TRACE(DBG_CALLS, "%wZ\n", deviceName);
    IncrementRefCount(&extension->BindGate);
    PDEVICE_OBJECT device = nullptr;
    BOOLEAN isNew = FALSE;
    NTSTATUS result = NbrCreateDevice(deviceName, &device, &isNew);
    if (!NT_SUCCESS(result)) {
        NBR_TRACE(DBG_FAILURE, "NbrCreateDevice FAIL[%08x]\n", unsigned(result));
        *status = result;
        DecrementRefCount(&extension->BindGate);
        return;
    }
    auto* adapter = static_cast<NbrAdapterContext*>(device->DeviceExtension);
    if (!isNew && adapter->Open) {
        // Another interface whose name differs only in case: its adapter is bound already.
        NBR_TRACE(DBG_FAILURE, "%wZ is bound already\n", &adapter->ShortName);
        *status = STATUS_UNSUCCESSFUL;
        DecrementRefCount(&extension->BindGate);
        return;
    }
    NDIS_MEDIUM medium = NdisMedium802_3;
    UINT selected = 0;
    NdisResetEvent(&adapter->OpenEvent);
    NDIS_STATUS open = NDIS_STATUS_FAILURE, openError = NDIS_STATUS_SUCCESS;
    NdisOpenAdapter(&open, &openError, &adapter->BindingHandle, &selected, &medium, 1, extension->ProtocolHandle,
                    adapter, deviceName, 0, nullptr);
    if (open == NDIS_STATUS_PENDING) {
        NdisWaitEvent(&adapter->OpenEvent, 0);  // NDIS completes every open; the context must outlive it
        open = adapter->OpenStatus;
        openError = adapter->OpenErrorStatus;
    }
    result = STATUS_SUCCESS;
    if (open != NDIS_STATUS_SUCCESS) {
        NBR_TRACE(DBG_FAILURE, "NdisOpenAdapter FAIL[%08x] ERROR[%08x]\n", unsigned(open), unsigned(openError));
        adapter->BindingHandle = nullptr;
        result = STATUS_UNSUCCESSFUL;
    } else {
        adapter->Medium = medium;
        result = QueryAdapter(adapter);
        if (NT_SUCCESS(result)) {
            adapter->SendBuffer =
                static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, adapter->Mtu, TAG_SEND_BUFFER));
            if (!adapter->SendBuffer) {
                WriteAllocationFailure(__func__);
                result = STATUS_INSUFFICIENT_RESOURCES;
            }
        }
        if (!NT_SUCCESS(result)) CloseAdapter(adapter);
    }
    if (!NT_SUCCESS(result)) {
        if (isNew) NbrDeleteDevice(device);
        *status = result;
        DecrementRefCount(&extension->BindGate);
        return;
    }
    if (isNew) {
        KIRQL irql;
        KeAcquireSpinLock(&extension->GlobalLock, &irql);
        adapter->AdapterNumber = ++extension->AdapterCount;
        InsertTailList(&extension->AdapterList, &adapter->Link);
        KeReleaseSpinLock(&extension->GlobalLock, irql);
    }
    adapter->Disconnected = 0;
    adapter->Open = 1;
    *status = NDIS_STATUS_SUCCESS;
    DecrementRefCount(&extension->BindGate);
    StartInterface(adapter);
}

void ProtocolUnbindAdapter(PNDIS_STATUS status, NDIS_HANDLE protocolBindingContext, NDIS_HANDLE) {
    auto* adapter = static_cast<NbrAdapterContext*>(protocolBindingContext);
    if (!adapter->Open) {
        *status = NDIS_STATUS_SUCCESS;
        return;
    }
    adapter->Open = 0;
    StopInterface(adapter);
    QuiesceAdapter(adapter);
    ExFreePoolWithTag(adapter->SendBuffer, TAG_SEND_BUFFER);
    adapter->SendBuffer = nullptr;
    NDIS_STATUS closed = CloseAdapter(adapter);
    *status = closed == NDIS_STATUS_SUCCESS ? NDIS_STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void ProtocolOpenAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status, NDIS_STATUS openErrorStatus) {
    auto* adapter = static_cast<NbrAdapterContext*>(context);
    adapter->OpenStatus = status;
    adapter->OpenErrorStatus = openErrorStatus;
    NdisSetEvent(&adapter->OpenEvent);
}

void ProtocolCloseAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status) {
    auto* adapter = static_cast<NbrAdapterContext*>(context);
    adapter->CloseStatus = status;
    NdisSetEvent(&adapter->CloseEvent);
}

void ProtocolRequestComplete(NDIS_HANDLE, PNDIS_REQUEST request, NDIS_STATUS status) {
    auto* pending = CONTAINING_RECORD(request, SynchronousRequest, request);
    const auto& data = request->DATA.QUERY_INFORMATION;  // BytesWritten and BytesRead share their place
    if (status == NDIS_STATUS_SUCCESS && data.BytesWritten != data.InformationBufferLength)
        status = STATUS_UNSUCCESSFUL;
    pending->status = status;
    NdisSetEvent(&pending->done);
}

void ProtocolStatus(NDIS_HANDLE context, NDIS_STATUS status, PVOID, UINT) {
    auto* adapter = static_cast<NbrAdapterContext*>(context);
    NBR_TRACE(DBG_STATUS, "Status = %08x\n", unsigned(status));
    switch (status) {
        case NDIS_STATUS_RESET_START: adapter->Resetting = 1; break;
        case NDIS_STATUS_RESET_END: adapter->Resetting = 0; break;
        case NDIS_STATUS_MEDIA_CONNECT:
            ++adapter->Statistics[STAT_CONNECTS];
            adapter->Disconnected = 0;
            WriteEventLog(DRIVER_MSG_MEDIA_CONNECT, nullptr, 0, nullptr, 0);
            break;
        case NDIS_STATUS_MEDIA_DISCONNECT:
            ++adapter->Statistics[STAT_DISCONNECTS];
            adapter->Disconnected = 1;
            WriteEventLog(DRIVER_MSG_MEDIA_DISCONNECT, nullptr, 0, nullptr, 0);
            break;
        default: break;
    }
}

void ProtocolStatusComplete(NDIS_HANDLE) { NBR_TRACE(DBG_STATUS, "\n"); }

NDIS_STATUS ProtocolPnPEvent(NDIS_HANDLE, PNET_PNP_EVENT event) {
    NBR_TRACE(DBG_PNP, "NetEvent = %d\n", int(event->NetEvent));
    switch (event->NetEvent) {
        case NetEventSetPower: {
            const bool working = event->Buffer && event->BufferLength >= sizeof(ULONG) &&
                                 *static_cast<const ULONG*>(event->Buffer) == NetDeviceStateD0;
            return working ? NDIS_STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
        }
        case NetEventQueryPower:
        case NetEventQueryRemoveDevice:
        case NetEventCancelRemoveDevice:
        case NetEventReconfigure:
        case NetEventBindsComplete: return NDIS_STATUS_SUCCESS;
        default: return STATUS_NOT_SUPPORTED;
    }
}
