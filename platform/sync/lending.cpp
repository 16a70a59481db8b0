#include "lending.h"

namespace win::sync {

void setAside(RecordLock& lock, WaitTicket wait, Taker taker) {
    SignalRecord& record = lock.record();
    SetAside& aside = record.setAside;
    aside.slot = wait.slot;
    aside.generation = wait.generation;
    aside.pid = taker.pid;
    aside.tid = taker.tid;
    aside.count = record.count;
    aside.ownerPid = record.ownerPid;
    aside.ownerTid = record.ownerTid;
    aside.abandoned = record.abandoned;
    __atomic_store_n(&aside.pending, 1u, __ATOMIC_RELEASE);  // after what it stands for
}

void settle(RecordLock& lock, bool claimed) {
    SignalRecord& record = lock.record();
    SetAside& aside = record.setAside;
    record.count = aside.count;
    record.ownerPid = aside.ownerPid;
    record.ownerTid = aside.ownerTid;
    record.abandoned = aside.abandoned;
    if (claimed) takeUnit(lock, {aside.pid, aside.tid});
    __atomic_store_n(&aside.pending, 0u, __ATOMIC_RELEASE);  // after the take
}

void settleAfterDeath(RecordLock& lock, WaitTable* table) {
    const SetAside& aside = lock.record().setAside;
    if (__atomic_load_n(&aside.pending, __ATOMIC_ACQUIRE) == 0) return;
    settle(lock, table && table->isClaimedForAll({aside.slot, aside.generation}));
}

}  // namespace win::sync
