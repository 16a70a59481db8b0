#include "testsupport/pending_reads.h"

namespace testsupport {

namespace {

// The driver-context slot naming the queue a read is in (the read's list entry fills the first two).
constexpr int kQueueSlot = 2;

void complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace

void PendingReads::initialize() {
    KeInitializeSpinLock(&lock_);
    InitializeListHead(&reads_);
    count_ = 0;
}

NTSTATUS PendingReads::queue(PIRP irp) {
    // Stored before the cancel routine is set, so a cancel that fires at once can find its owner.
    irp->Tail.Overlay.DriverContext[kQueueSlot] = this;
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    IoSetCancelRoutine(irp, cancel);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&lock_, irql);
        complete(irp, STATUS_CANCELLED, 0);
        return STATUS_CANCELLED;
    }
    IoMarkIrpPending(irp);
    // If the system has already taken the cancel routine, that routine blocks on lock_ until this
    // insert is done, so its RemoveEntryList finds the entry.
    InsertTailList(&reads_, &irp->Tail.Overlay.ListEntry);
    ++count_;
    KeReleaseSpinLock(&lock_, irql);
    return STATUS_PENDING;
}

bool PendingReads::deliver(const void* data, ULONG size) {
    PIRP irp = take();
    if (!irp) return false;
    ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
    // For example, 100 bytes offered to a 40-byte read complete it with 40.
    ULONG n = size < room ? size : room;
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, data, n);
    complete(irp, STATUS_SUCCESS, n);
    return true;
}

void PendingReads::cancel(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* owner = static_cast<PendingReads*>(irp->Tail.Overlay.DriverContext[kQueueSlot]);
    KIRQL irql;
    KeAcquireSpinLock(&owner->lock_, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    --owner->count_;
    KeReleaseSpinLock(&owner->lock_, irql);
    complete(irp, STATUS_CANCELLED, 0);
}

PIRP PendingReads::take() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    PIRP taken = nullptr;
    for (PLIST_ENTRY entry = reads_.Flink; entry != &reads_; entry = entry->Flink) {
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        // A null result means the system's cancel already runs for this IRP and unlinks it itself,
        // so the IRP is passed over.
        if (IoSetCancelRoutine(irp, nullptr)) {
            RemoveEntryList(entry);
            --count_;
            taken = irp;
            break;
        }
    }
    KeReleaseSpinLock(&lock_, irql);
    return taken;
}

}  // namespace testsupport
