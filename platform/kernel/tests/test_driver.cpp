// A small driver for the tests: one device "\Device\KTest" (link "KTest", buffered I/O) with a queue of
// pending reads, a periodic timer counting DPC ticks, a system thread, and device controls that drive it.
// Values under its Parameters key: FailEntry (DriverEntry fails), LeakBlocks (blocks of tag "Leak" never freed).
#include "test_driver.h"

#include <sched.h>

#include "testsupport/pending_reads.h"

namespace {

// The tag is four characters packed low byte first, so in memory it reads "Ktst"; it tags the
// DriverState block as well as the queue.
constexpr ULONG kQueueTag = 'K' | ('t' << 8) | ('s' << 16) | ('t' << 24);
constexpr ULONG kLeakTag = 'L' | ('e' << 8) | ('a' << 16) | ('k' << 24);

// Allocated from nonpaged pool and zeroed in DriverEntry, freed only by unload; every dispatch
// routine and DPC reaches it through the global state.
struct DriverState {
    PDEVICE_OBJECT device;
    testsupport::PendingReads reads;
    KTIMER tickTimer;
    KDPC tickDpc;
    volatile LONG ticks;
    KTIMER laterTimer;
    KDPC laterDpc;
    KEVENT stopWorker;
    PKTHREAD worker;
};

DriverState* state = nullptr;
UNICODE_STRING deviceName = RTL_CONSTANT_STRING(u"\\Device\\KTest");
UNICODE_STRING linkName = RTL_CONSTANT_STRING(u"\\DosDevices\\KTest");

// Returns the status it completed with so dispatch routines can return it directly; the IRP must
// not be touched once this returns.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS dispatchCreateClose(PDEVICE_OBJECT, PIRP irp) { return complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS dispatchRead(PDEVICE_OBJECT, PIRP irp) {
    // A zero-length read completes at once with no data rather than waiting in the queue.
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length == 0) return complete(irp, STATUS_SUCCESS, 0);
    // The IRP is handed to the pending-read queue, and whatever status the queue returns is the
    // dispatch result.
    return state->reads.queue(irp);
}

NTSTATUS dispatchWrite(PDEVICE_OBJECT, PIRP irp) {
    ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
    // When deliver reports false, the write fails with STATUS_NOT_FOUND and no bytes; on success
    // it reports the full write length as transferred.
    if (!state->reads.deliver(irp->AssociatedIrp.SystemBuffer, length)) return complete(irp, STATUS_NOT_FOUND, 0);
    return complete(irp, STATUS_SUCCESS, length);
}

void tick(PKDPC, PVOID, PVOID, PVOID) {
    // The counter grows only when the DPC really runs at DISPATCH_LEVEL, so a flat tick count also
    // shows a DPC ran at the wrong IRQL.
    if (KeGetCurrentIrql() == DISPATCH_LEVEL) InterlockedIncrement(&state->ticks);
}

void completeLater(PKDPC, PVOID, PVOID, PVOID) {
    static const char text[] = "late";
    // Delivers the four bytes of "late" without the NUL; the result is ignored, so an expiry with
    // no queued read does nothing visible.
    state->reads.deliver(text, sizeof text - 1);
}

NTSTATUS dispatchControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    // Needs at least four bytes of output; with buffered I/O the result overwrites the shared
    // system buffer.
    auto ulongOut = [&](ULONG value) {
        if (out < sizeof(ULONG)) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        *static_cast<ULONG*>(buffer) = value;
        return complete(irp, STATUS_SUCCESS, sizeof(ULONG));
    };
    // Input shorter than a ULONG reads as 0, so COMPLETE_LATER then fires at once and FAIL_WITH
    // completes with status 0.
    auto ulongIn = [&]() -> ULONG { return in >= sizeof(ULONG) ? *static_cast<ULONG*>(buffer) : 0; };
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KTEST_ECHO:
        // The buffered system buffer already holds the input, so completing with Information = in
        // returns it unchanged; with 6 bytes in and 4 out the request fails as too small.
        if (out < in) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        return complete(irp, STATUS_SUCCESS, in);
    case IOCTL_KTEST_QUEUED_READS: return ulongOut(state->reads.count());
    case IOCTL_KTEST_TICKS: return ulongOut(static_cast<ULONG>(state->ticks));
    case IOCTL_KTEST_COMPLETE_LATER: {
        LARGE_INTEGER due;
        // A negative due time is relative, in 100 ns units: 50 ms becomes -500000.
        due.QuadPart = -static_cast<LONGLONG>(ulongIn()) * 10000;
        // The same timer is reused, so a second request before expiry moves the one pending expiry
        // rather than adding another.
        KeSetTimer(&state->laterTimer, due, &state->laterDpc);
        return complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_KTEST_FAIL_WITH: return complete(irp, static_cast<NTSTATUS>(ulongIn()), 0);
    // Policy 0 asks about the calling thread, which is whichever thread runs this dispatch
    // routine.
    case IOCTL_KTEST_DISPATCH_POLICY: return ulongOut(static_cast<ULONG>(sched_getscheduler(0)));
    case IOCTL_KTEST_LOG: {
        auto entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(state->device, ERROR_LOG_MAXIMUM_SIZE));
        if (!entry) return complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        entry->ErrorCode = static_cast<NTSTATUS>(ulongIn());
        entry->NumberOfStrings = 1;
        entry->StringOffset = sizeof(IO_ERROR_LOG_PACKET);
        // a string without its NUL, running to the end of the entry
        auto text = reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(entry) + entry->StringOffset);
        // The count is whole WCHARs left after the packet header.
        for (ULONG i = 0; i < (ERROR_LOG_MAXIMUM_SIZE - sizeof(IO_ERROR_LOG_PACKET)) / sizeof(WCHAR); ++i) text[i] = u'x';
        IoWriteErrorLogEntry(entry);
        return complete(irp, STATUS_SUCCESS, 0);
    }
    default: return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

// Blocks until unload sets stopWorker, so unload has a live thread to stop and wait for.
void worker(PVOID) {
    KeWaitForSingleObject(&state->stopWorker, Executive, KernelMode, FALSE, nullptr);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Returns 0 when the Parameters key or the value is missing or the value is not a REG_DWORD; the
// buffer holds exactly one DWORD of data.
ULONG readParameter(PUNICODE_STRING registryPath, PCWSTR name) {
    WCHAR path[256];
    RtlStringCbPrintfW(path, sizeof path, u"%wZ\\Parameters", registryPath);
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return 0;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    BYTE buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    ULONG length = 0, value = 0;
    auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof buffer, &length)) &&
        info->Type == REG_DWORD)
        RtlCopyMemory(&value, info->Data, sizeof value);
    ZwClose(key);
    return value;
}

// Order matters: timers are cancelled and queued DPCs flushed before state is freed, since tick
// and completeLater dereference it.
void unload(PDRIVER_OBJECT) {
    KeCancelTimer(&state->tickTimer);
    KeCancelTimer(&state->laterTimer);
    KeFlushQueuedDpcs();
    KeSetEvent(&state->stopWorker, IO_NO_INCREMENT, FALSE);
    // Waits on the referenced thread object until the worker has terminated.
    KeWaitForSingleObject(state->worker, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(state->worker);
    IoDeleteSymbolicLink(&linkName);
    IoDeleteDevice(state->device);
    ExFreePoolWithTag(state, kQueueTag);
    state = nullptr;
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    // Any nonzero FailEntry fails before anything is allocated, so there is nothing to undo.
    if (readParameter(registryPath, u"FailEntry")) return STATUS_UNSUCCESSFUL;
    // The returned pointers are dropped on purpose, leaving LeakBlocks blocks of 16 bytes under
    // the leak tag.
    for (ULONG i = readParameter(registryPath, u"LeakBlocks"); i > 0; --i) ExAllocatePoolWithTag(NonPagedPool, 16, kLeakTag);
    state = static_cast<DriverState*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DriverState), kQueueTag));
    if (!state) return STATUS_INSUFFICIENT_RESOURCES;
    // Zeroing leaves state->device null if IoCreateDevice fails, which the cleanup below relies
    // on, and starts ticks at 0.
    RtlZeroMemory(state, sizeof *state);
    NTSTATUS status = IoCreateDevice(driver, 0, &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &state->device);
    if (NT_SUCCESS(status)) status = IoCreateSymbolicLink(&linkName, &deviceName);
    if (!NT_SUCCESS(status)) {
        if (state->device) IoDeleteDevice(state->device);
        ExFreePoolWithTag(state, kQueueTag);
        return status;
    }
    // Buffered I/O is what makes SystemBuffer the data buffer for reads, writes and controls.
    state->device->Flags |= DO_BUFFERED_IO;
    state->reads.initialize();
    KeInitializeEvent(&state->stopWorker, SynchronizationEvent, FALSE);
    HANDLE thread;
    PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, worker, nullptr);
    // The handle is exchanged for a referenced thread object so unload can wait on it after the
    // handle is closed.
    ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, reinterpret_cast<PVOID*>(&state->worker), nullptr);
    ZwClose(thread);
    KeInitializeDpc(&state->tickDpc, tick, nullptr);
    KeInitializeTimerEx(&state->tickTimer, NotificationTimer);
    KeInitializeDpc(&state->laterDpc, completeLater, nullptr);
    KeInitializeTimer(&state->laterTimer);
    LARGE_INTEGER due;
    // The first tick comes after 10 ms (-100000 in 100 ns units), then every 10 ms.
    due.QuadPart = -10 * 10000;
    KeSetTimerEx(&state->tickTimer, due, 10, &state->tickDpc);
    // Dispatch routines are installed last, once state, the queue and the timers are ready.
    driver->MajorFunction[IRP_MJ_CREATE] = dispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatchCreateClose;
    driver->MajorFunction[IRP_MJ_READ] = dispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = dispatchWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
