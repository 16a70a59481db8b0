#include "units.h"

#include <linux/futex.h>

#include <cerrno>

#include "robust_locks.h"
#include "thread_ids.h"

namespace win::sync {
namespace {

bool owns(const SignalRecord& record, const Taker& taker) {
    return record.count > 0 && record.ownerProcess == taker.process && record.ownerTid == taker.tid;
}

uint32_t* markWord(SignalRecord& record) { return robustLockWord(record.ownerMark); }

bool hasHeir(const SignalRecord& record) { return record.heir.generation != 0; }

// The calling thread holds the mark from now on: the mark is free, or its last holder died.
void takeMark(SignalRecord& record) {
    if (pthread_mutex_trylock(&record.ownerMark) == EOWNERDEAD) pthread_mutex_consistent(&record.ownerMark);
    // Waits asleep on the word learn of this owner's end only when the word shows them.
    if (__atomic_load_n(&record.markWatchers, __ATOMIC_SEQ_CST) > 0) showWaiters(markWord(record));
}

// The mutex, free, is the taker's from now on.
void becomeOwner(SignalRecord& record, const Taker& taker) {
    record.count = 1;
    record.ownerProcess = taker.process;
    record.ownerTid = taker.tid;
    if (taker.wait) {
        record.heir = *taker.wait;  // it is told whether the mutex was abandoned when it takes the mark
    } else {
        record.heir = {};
        record.abandoned = 0;
        takeMark(record);
    }
}

}  // namespace

Taker callingThread() { return {thisProcessNumber(), thisThreadId(), std::nullopt}; }

bool canTake(const SignalRecord& record, const Taker& taker) {
    if (static_cast<ObjectType>(record.type) != ObjectType::Mutex) return isSignalled(record);
    return record.count == 0 || owns(record, taker);
}

bool takesAbandoned(const SignalRecord& record, const Taker& taker) {
    return static_cast<ObjectType>(record.type) == ObjectType::Mutex && !owns(record, taker) && record.abandoned != 0;
}

void takeUnit(RecordLock& lock, const Taker& taker) {
    SignalRecord& record = lock.record();
    switch (static_cast<ObjectType>(record.type)) {
    case ObjectType::Event:
        if (!record.manualReset) record.count = 0;
        break;
    case ObjectType::Semaphore: --record.count; break;
    case ObjectType::Mutex:
        if (owns(record, taker)) {
            ++record.count;
            return;
        }
        becomeOwner(record, taker);
        break;
    default: return;
    }
    if (!isSignalled(record)) lock.lower();
}

void ownFresh(SignalRecord& record) { becomeOwner(record, callingThread()); }

void freeMutex(SignalRecord& record, bool abandoned) {
    record.count = 0;
    record.ownerProcess = 0;
    record.ownerTid = 0;
    record.heir = {};
    record.abandoned = abandoned ? 1 : 0;
}

bool ownerIsGone(SignalCell& cell) {
    SignalRecord& record = cell.record();
    if (static_cast<ObjectType>(record.type) != ObjectType::Mutex || record.count == 0) return false;
    if (!hasHeir(record)) return !showsALivingThread(__atomic_load_n(markWord(record), __ATOMIC_SEQ_CST));
    // An heir of this process's ends only with the process; one of the machine's table is looked up there.
    WaitTable* table = cell.memberId().named ? cell.waitTable() : nullptr;
    return table && !table->holdsClaim(record.heir);
}

bool ownedByCaller(const SignalRecord& record) { return owns(record, callingThread()); }

bool ownedInThisProcess(const SignalRecord& record) {
    return record.count > 0 && record.ownerProcess == thisProcessNumber();
}

uint32_t* ownerWord(SignalCell& cell) {
    SignalRecord& record = cell.record();
    if (record.count == 0) return nullptr;
    if (!hasHeir(record)) return markWord(record);
    return cell.memberId().named && cell.waitTable() ? cell.waitTable()->lockWordOf(record.heir) : nullptr;
}

bool showsALivingThread(uint32_t word) { return (word & FUTEX_TID_MASK) != 0 && (word & FUTEX_OWNER_DIED) == 0; }

void watchTheHeir(RecordLock& lock, WaitTicket heirBefore) {
    SignalRecord& record = lock.record();
    if (static_cast<ObjectType>(record.type) != ObjectType::Mutex || !hasHeir(record) || record.heir == heirBefore ||
        __atomic_load_n(&record.markWatchers, __ATOMIC_SEQ_CST) == 0)
        return;
    uint32_t* heir = ownerWord(lock.cell());
    if (!heir) return;
    showWaiters(heir);
    moveSleepers(markWord(record), heir);
    // Dead before they were moved: the kernel's wake at its end found none of them.
    if (!showsALivingThread(__atomic_load_n(heir, __ATOMIC_SEQ_CST))) lock.wakeWatchers(heir);
}

void takeMarkAsHeir(RecordLock& lock, bool forAll) {
    SignalRecord& record = lock.record();
    uint32_t* slotLock = ownerWord(lock.cell());
    record.heir = {};
    takeMark(record);
    if (!slotLock || __atomic_load_n(&record.markWatchers, __ATOMIC_SEQ_CST) == 0) return;
    if (forAll) lock.wakeWatchers(slotLock);
    else moveSleepers(slotLock, markWord(record));
}

// Waits asleep on the word are not woken: the mutex is not free for them (its heir has it), or a release or an
// abandonment woke the one it serves.
void giveUpMark(SignalRecord& record) {
    hideWaiters(markWord(record));
    pthread_mutex_unlock(&record.ownerMark);
}

}  // namespace win::sync
