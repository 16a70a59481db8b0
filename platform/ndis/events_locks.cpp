// NDIS events and spin locks over the executive's.
#include "ndis_internal.h"

void NdisInitializeEvent(PNDIS_EVENT event) { KeInitializeEvent(&event->Event, NotificationEvent, FALSE); }
void NdisSetEvent(PNDIS_EVENT event) { KeSetEvent(&event->Event, 0, FALSE); }
void NdisResetEvent(PNDIS_EVENT event) { KeResetEvent(&event->Event); }

BOOLEAN NdisWaitEvent(PNDIS_EVENT event, UINT milliseconds) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -LONGLONG(milliseconds) * 10000;
    return KeWaitForSingleObject(&event->Event, Executive, KernelMode, FALSE, milliseconds ? &timeout : nullptr) ==
           STATUS_SUCCESS;
}

void NdisAllocateSpinLock(PNDIS_SPIN_LOCK lock) { KeInitializeSpinLock(&lock->SpinLock); }
void NdisFreeSpinLock(PNDIS_SPIN_LOCK) {}
void NdisAcquireSpinLock(PNDIS_SPIN_LOCK lock) { KeAcquireSpinLock(&lock->SpinLock, &lock->OldIrql); }
void NdisReleaseSpinLock(PNDIS_SPIN_LOCK lock) { KeReleaseSpinLock(&lock->SpinLock, lock->OldIrql); }
void NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK lock) { KeAcquireSpinLockAtDpcLevel(&lock->SpinLock); }
void NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK lock) { KeReleaseSpinLockFromDpcLevel(&lock->SpinLock); }
