// The emulated IRQL (per thread) and spin locks that raise it.
#include <atomic>
#include <sched.h>

#include "executive.h"

namespace {
thread_local KIRQL currentIrql = PASSIVE_LEVEL;
KSPIN_LOCK cancelLock = 0;

void spinAcquire(PKSPIN_LOCK lock) {
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    for (unsigned tries = 0;; ++tries) {
        KSPIN_LOCK expected = 0;
        if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
        if (tries > 64) sched_yield();
    }
}

void spinRelease(PKSPIN_LOCK lock) {
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    if (word.exchange(0, std::memory_order_release) != 1) win::kernel::bugCheck("release of a spin lock not held");
}
}  // namespace

KIRQL KeGetCurrentIrql() { return currentIrql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    if (newIrql < currentIrql) win::kernel::bugCheck("KeRaiseIrql to a lower IRQL");
    *oldIrql = currentIrql;
    currentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > currentIrql) win::kernel::bugCheck("KeLowerIrql to a higher IRQL");
    currentIrql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    spinAcquire(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
    spinRelease(lock);
    KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    if (currentIrql < DISPATCH_LEVEL) win::kernel::bugCheck("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    spinAcquire(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { spinRelease(lock); }

BOOLEAN KeTestSpinLock(PKSPIN_LOCK lock) {
    return std::atomic_ref<KSPIN_LOCK>(*lock).load(std::memory_order_relaxed) == 0;
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&cancelLock, irql); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&cancelLock, irql); }

namespace win::kernel {

void assertPassiveOrApc(const char* function) {
    if (currentIrql > APC_LEVEL) bugCheck(std::string("pageable code at DISPATCH_LEVEL: ") + function);
}

}  // namespace win::kernel
