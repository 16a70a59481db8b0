// Driver start and stop: the driver-wide context, its parameters and the unload order.
#include "nbr.h"
#include "nbr_messages.h"

// DriverEntry sets this once the context is built, and clears it on a failed load and at unload.
// AdapterOf and IsDebugLevelSet both test it for null.
NbrDriverExtension* g_NbrExtension = nullptr;

namespace {

WCHAR kControlDeviceName[] = u"\\Device\\NBR";
WCHAR kControlLinkName[] = u"\\DosDevices\\NBR";
WCHAR kDriverVersionText[] = u"v1.0.0";

// Logs the message with the version text as its single insertion string. A failure is only traced,
// under the routine name the caller passes.
void WriteVersionEvent(const char* routine, NTSTATUS messageId, const char* messageName) {
    UNICODE_STRING version;
    RtlInitUnicodeString(&version, kDriverVersionText);
    if (!WriteEventLog(messageId, nullptr, 0, &version, 1))
        NBR_TRACE_IN(routine, DBG_FAILURE, "WriteEventLog(%s) FAILED\n", messageName);
}

// Frees whichever of the three pool strings are present and nulls each pointer, so a repeated call
// frees nothing twice.
void FreeTexts(NbrDriverExtension* extension) {
    for (char** text : {&extension->Platform, &extension->Version, &extension->DeviceId}) {
        if (*text) ExFreePool(*text);
        *text = nullptr;
    }
}

// Signals TerminateEvent and waits on the thread object until the worker exits. It then drops the
// reference that StartWorker took. If no worker was recorded, it does nothing.
void StopWorker(NbrDriverExtension* extension) {
    if (!extension->WorkerThread) return;
    KeSetEvent(&extension->TerminateEvent, 0, FALSE);
    KeWaitForSingleObject(extension->WorkerThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(extension->WorkerThread);
    extension->WorkerThread = nullptr;
}

void DeleteControlDevice(NbrDriverExtension* extension) {
    if (!extension->ControlDevice) return;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, kControlLinkName);
    // The link is removed before the device it points to.
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(extension->ControlDevice);
    extension->ControlDevice = nullptr;
}

NTSTATUS CreateControlDevice(NbrDriverExtension* extension) {
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, kControlDeviceName);
    RtlInitUnicodeString(&link, kControlLinkName);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(extension->DriverObject, sizeof(PVOID) * 2, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE_IN("DriverEntry", DBG_FAILURE, "IoCreateDevice() FAILED[%08x]\n", unsigned(status));
        return status;
    }
    auto* own = static_cast<PVOID*>(device->DeviceExtension);
    own[0] = extension->DriverObject;
    own[1] = device;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE_IN("DriverEntry", DBG_FAILURE, "IoCreateSymbolicLink() FAILED[%08x]\n", unsigned(status));
        // The device is deleted here because ControlDevice is not yet set, so DeleteControlDevice
        // would not find it.
        IoDeleteDevice(device);
        return status;
    }
    device->Flags |= DO_BUFFERED_IO;
    extension->ControlDevice = device;
    return STATUS_SUCCESS;
}

NTSTATUS StartWorker(NbrDriverExtension* extension) {
    NTSTATUS status = PsCreateSystemThread(&extension->WorkerHandle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                           WorkerThreadFunction, extension);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE_IN("DriverEntry", DBG_FAILURE, "PsCreateSystemThread() FAILED[%08x]\n", unsigned(status));
        return status;
    }
    PVOID thread = nullptr;
    // A referenced thread object is needed so that StopWorker can wait on the thread after its
    // handle is closed.
    status =
        ObReferenceObjectByHandle(extension->WorkerHandle, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE_IN("DriverEntry", DBG_FAILURE, "ObReferenceObjectByHandle() FAILED[%08x]\n", unsigned(status));
        // The thread is already running at this point. Setting TerminateEvent tells it to end
        // before the load fails.
        KeSetEvent(&extension->TerminateEvent, 0, FALSE);
        ZwClose(extension->WorkerHandle);
        return status;
    }
    extension->WorkerThread = static_cast<PKTHREAD>(thread);
    // The handle is no longer needed. The object reference keeps the thread waitable until
    // StopWorker releases it.
    ZwClose(extension->WorkerHandle);
    return STATUS_SUCCESS;
}

// Registers an NDIS 5.0 protocol that routes binds, receives, send completions, requests, status
// and PnP events to the Protocol handlers. Any NDIS failure is reported as STATUS_UNSUCCESSFUL.
NTSTATUS RegisterProtocol(NbrDriverExtension* extension) {
    NDIS_PROTOCOL_CHARACTERISTICS handlers{};
    handlers.MajorNdisVersion = 5;
    handlers.MinorNdisVersion = 0;
    RtlInitUnicodeString(&handlers.Name, u"NBR");
    handlers.OpenAdapterCompleteHandler = ProtocolOpenAdapterComplete;
    handlers.CloseAdapterCompleteHandler = ProtocolCloseAdapterComplete;
    handlers.SendCompleteHandler = ProtocolSendComplete;
    handlers.RequestCompleteHandler = ProtocolRequestComplete;
    handlers.ReceiveHandler = ProtocolReceive;
    handlers.ReceiveCompleteHandler = ProtocolReceiveComplete;
    handlers.StatusHandler = ProtocolStatus;
    handlers.StatusCompleteHandler = ProtocolStatusComplete;
    handlers.ReceivePacketHandler = ProtocolReceivePacket;
    handlers.BindAdapterHandler = ProtocolBindAdapter;
    handlers.UnbindAdapterHandler = ProtocolUnbindAdapter;
    handlers.PnPEventHandler = ProtocolPnPEvent;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NdisRegisterProtocol(&status, &extension->ProtocolHandle, &handlers, sizeof handlers);
    if (status != NDIS_STATUS_SUCCESS) {
        NBR_TRACE_IN("DriverEntry", DBG_FAILURE, "NdisRegisterProtocol() FAILED(%08x)\n", unsigned(status));
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Declared ahead of DriverEntry so that the entry can install it as the unload routine.
void DriverUnload(PDRIVER_OBJECT driverObject);

}  // namespace

// Count 0 with the event signalled means the gate has no holders. Waiters on Event pass straight
// through.
void InitializeRefCount(NbrRefCount* gate) {
    KeInitializeSpinLock(&gate->Lock);
    KeInitializeEvent(&gate->Event, NotificationEvent, TRUE);
    gate->Count = 0;
}

void IncrementRefCount(NbrRefCount* gate) {
    KIRQL irql;
    KeAcquireSpinLock(&gate->Lock, &irql);
    // Only the 0-to-1 step clears the event, and only the 1-to-0 step sets it again. Because both
    // happen under Lock, the count and the event cannot disagree.
    if (++gate->Count == 1) KeClearEvent(&gate->Event);
    KeReleaseSpinLock(&gate->Lock, irql);
}

void DecrementRefCount(NbrRefCount* gate) {
    KIRQL irql;
    KeAcquireSpinLock(&gate->Lock, &irql);
    if (--gate->Count == 0) KeSetEvent(&gate->Event, 0, FALSE);
    KeReleaseSpinLock(&gate->Lock, irql);
}

// True only when every bit of mask is on in the level. For example, mask 0x3 against level 0x1
// gives false. With no context, every level counts as set.
BOOLEAN IsDebugLevelSet(ULONG mask) {
    const ULONG level = g_NbrExtension ? g_NbrExtension->DebugLevel.load(std::memory_order_relaxed) : 0xFFFFFFFF;
    return (mask & level) == mask;
}

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    DbgPrint("------------------------------------------------------------\n");
    DbgPrint("Module %s built on %s at %s\n", "NBR", __DATE__, __TIME__);
    DbgPrint("------------------------------------------------------------\n");

    PVOID block = nullptr;
    // The driver object itself is the key. DriverUnload looks the block up with the same key.
    NTSTATUS status = IoAllocateDriverObjectExtension(driverObject, driverObject, sizeof(NbrDriverExtension), &block);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE(DBG_FAILURE, "IoAllocateDriverObjectExtension:FAILED[0x%x]\n", unsigned(status));
        return status;
    }
    // The memory belongs to the driver object, so failure and unload paths run only the destructor
    // and never free the block.
    auto* extension = new (block) NbrDriverExtension{};
    g_NbrExtension = extension;
    extension->DriverObject = driverObject;
    InitializeListHead(&extension->AdapterList);
    InitializeListHead(&extension->WorkQueue);
    KeInitializeSpinLock(&extension->GlobalLock);
    KeInitializeSpinLock(&extension->WorkLock);
    KeInitializeSpinLock(&extension->TextLock);
    // All trace levels start on, until GetRegSettings has read the parameters.
    extension->DebugLevel = 0xFFFFFFFF;
    extension->DriverVersion = NBR_DRIVER_VERSION;
    KeInitializeEvent(&extension->WorkEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&extension->TerminateEvent, SynchronizationEvent, FALSE);
    InitializeRefCount(&extension->BindGate);

    // One set of dispatch routines serves both device kinds, and each uses AdapterOf to tell them
    // apart.
    driverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driverObject->MajorFunction[IRP_MJ_READ] = DispatchRead;
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchIoControl;
    driverObject->DriverUnload = DriverUnload;

    // Each step runs only if the previous one succeeded. A failure unwinds in reverse: texts and
    // worker first, then the control device, then the context.
    status = CreateControlDevice(extension);
    if (NT_SUCCESS(status)) {
        status = StartWorker(extension);
        if (NT_SUCCESS(status)) {
            // A failure to get the host and domain name ends the load just as a failed registry
            // read does.
            status = IpGetHostAndDomainName(&extension->DeviceId);
            if (!NT_SUCCESS(status))
                NBR_TRACE(DBG_FAILURE, "IpGetHostAndDomainName() FAILED[%08x]\n", unsigned(status));
            if (NT_SUCCESS(status)) {
                status = GetRegSettings(extension, registryPath);
                if (!NT_SUCCESS(status)) NBR_TRACE(DBG_FAILURE, "GetRegSettings() FAILED[%08x]\n", unsigned(status));
            }
            if (NT_SUCCESS(status) && !CreateEventLog(u"nbr", u"nbr")) {
                NBR_TRACE(DBG_FAILURE, "CreateEventLog() FAILED\n");
                status = STATUS_UNSUCCESSFUL;
            }
            if (NT_SUCCESS(status)) status = RegisterProtocol(extension);
            if (NT_SUCCESS(status)) {
                WriteVersionEvent(__func__, DRIVER_MSG_DRIVER_LOADED, "DRIVER_MSG_DRIVER_LOADED");
                return STATUS_SUCCESS;
            }
            FreeTexts(extension);
            StopWorker(extension);
        }
        DeleteControlDevice(extension);
    }
    // The global is cleared before the destructor runs, so later traces no longer read the context
    // and fall back to all levels.
    g_NbrExtension = nullptr;
    extension->~NbrDriverExtension();
    return status;
}

namespace {

// The worker is stopped first, so that no queued work runs while adapters are being torn down.
// Adapters follow, then texts, the control device and the protocol registration.
void DriverUnload(PDRIVER_OBJECT driverObject) {
    auto* extension = static_cast<NbrDriverExtension*>(IoGetDriverObjectExtension(driverObject, driverObject));
    if (!extension) {
        NBR_TRACE(DBG_FAILURE, "IoGetDriverObjectExtension() FAILED\n");
        return;
    }
    StopWorker(extension);
    for (;;) {
        KIRQL irql;
        KeAcquireSpinLock(&extension->GlobalLock, &irql);
        if (IsListEmpty(&extension->AdapterList)) {
            KeReleaseSpinLock(&extension->GlobalLock, irql);
            break;
        }
        // Each pass unlinks one adapter under GlobalLock, then releases the lock before unbinding
        // it and deleting its device. The loop ends when the list is empty.
        auto* adapter = CONTAINING_RECORD(RemoveHeadList(&extension->AdapterList), NbrAdapterContext, Link);
        KeReleaseSpinLock(&extension->GlobalLock, irql);
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        ProtocolUnbindAdapter(&status, adapter, nullptr);
        if (status != NDIS_STATUS_SUCCESS)
            NBR_TRACE(DBG_FAILURE, "ProtocolUnbindAdapter() FAILED[%08x]\n", unsigned(status));
        NbrDeleteDevice(adapter->Device);
    }
    FreeTexts(extension);
    DeleteControlDevice(extension);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // Deregistration happens only after every listed adapter has been unbound.
    NdisDeregisterProtocol(&status, extension->ProtocolHandle);
    if (status != NDIS_STATUS_SUCCESS)
        NBR_TRACE(DBG_FAILURE, "NdisDeregisterProtocol() FAILED[%08x]\n", unsigned(status));
    WriteVersionEvent(__func__, DRIVER_MSG_DRIVER_UNLOADED, "DRIVER_MSG_DRIVER_UNLOADED");
    g_NbrExtension = nullptr;
    extension->~NbrDriverExtension();
}

}  // namespace
