/*
 * Writes down, in the locked record, what a holder is changing, so that the next holder can settle
 * the record if this one dies. beginChange snapshots the record and marks Changing, changeMade
 * snapshots what the change left and marks Placing, and endChange clears the phase; setAside and
 * settle bracket each unit handed to a wait. settleAfterDeath settles a pending unit first, then
 * undoes or keeps the change. Each flag is stored with release after the snapshot it guards, so an
 * acquire load of the flag also sees the snapshot.
 */
#include "lending.h"

namespace win::sync {
namespace {

// The five fields a change can alter; settleAfterDeath compares them with change.placed to tell
// whether any unit went to a wait.
RecordState stateOf(const SignalRecord& record) {
    return {record.count, record.abandoned, record.ownerProcess, record.ownerTid, record.heir};
}

void restore(SignalRecord& record, const RecordState& state) {
    record.count = state.count;
    record.abandoned = state.abandoned;
    record.ownerProcess = state.ownerProcess;
    record.ownerTid = state.ownerTid;
    record.heir = state.heir;
}

void setPhase(Change& change, ChangePhase phase) {
    __atomic_store_n(&change.phase, static_cast<uint32_t>(phase), __ATOMIC_RELEASE);  // after what it stands for
}

}  // namespace

void beginChange(RecordLock& lock) {
    SignalRecord& record = lock.record();
    record.change.before = stateOf(record);
    setPhase(record.change, ChangePhase::Changing);
}

void changeMade(RecordLock& lock) {
    SignalRecord& record = lock.record();
    record.change.placed = stateOf(record);
    setPhase(record.change, ChangePhase::Placing);
}

void endChange(RecordLock& lock) { setPhase(lock.record().change, ChangePhase::None); }

void setAside(RecordLock& lock, const Taker& taker, uint32_t index, bool forAll) {
    SignalRecord& record = lock.record();
    SetAside& aside = record.setAside;
    aside.wait = *taker.wait;
    aside.index = index;
    aside.forAll = forAll ? 1 : 0;
    aside.process = taker.process;
    aside.tid = taker.tid;
    aside.before = stateOf(record);
    __atomic_store_n(&aside.pending, 1u, __ATOMIC_RELEASE);  // after what it stands for
}

void settle(RecordLock& lock, bool claimed) {
    SignalRecord& record = lock.record();
    SetAside& aside = record.setAside;
    // The record goes back to its snapshot before any take, so a claimed unit is taken exactly
    // once from the record as it was when set aside.
    restore(record, aside.before);
    if (claimed) takeUnit(lock, {aside.process, aside.tid, aside.wait});
    __atomic_store_n(&aside.pending, 0u, __ATOMIC_RELEASE);  // after the take
}

bool settleAfterDeath(RecordLock& lock, WaitTable* table) {
    SignalRecord& record = lock.record();
    const SetAside& aside = record.setAside;
    if (__atomic_load_n(&aside.pending, __ATOMIC_ACQUIRE) != 0) {
        // The same claim word the setter would have written: kClaimedAll for a wait for all,
        // kClaimedAny plus the member index for a wait for any.
        const uint32_t claim = aside.forAll ? WaitTable::kClaimedAll : WaitTable::kClaimedAny + aside.index;
        const bool stands = table && table->settleClaim(aside.wait, claim);
        // A wait taken out of the queue for a claim that was not made goes back in.
        if (!stands && table && table->rejoin(aside.wait, aside.index)) {
            // The rejoined wait is counted again among the record's queued waits, and among its
            // waits for all when it is one.
            ++record.queued;
            if (aside.forAll) ++record.queuedAll;
        }
        settle(lock, stands);
    }
    Change& change = record.change;
    switch (static_cast<ChangePhase>(__atomic_load_n(&change.phase, __ATOMIC_ACQUIRE))) {
    case ChangePhase::None: return false;
    case ChangePhase::Placing:
        // Placing with a record that differs from the placed snapshot means a unit went to a wait,
        // so the change is left to finish; an equal record falls through and is undone like
        // Changing.
        if (stateOf(record) != change.placed) return true;
        [[fallthrough]];
    case ChangePhase::Changing:
        restore(record, change.before);
        endChange(lock);
        return false;
    }
    return false;
}

void abandonForTheOwner(RecordLock& lock) {
    // Watchers of the dead owner's word are woken first; the change then frees the mutex as
    // abandoned and stops at Placing, without endChange.
    if (uint32_t* watched = ownerWord(lock.cell())) lock.wakeWatchers(watched);
    beginChange(lock);
    freeMutex(lock.record(), true);
    changeMade(lock);
}

bool inProgress(const SignalRecord& record) {
    // Either flag counts: a change in either phase, or a unit set aside and not yet settled.
    return __atomic_load_n(&record.change.phase, __ATOMIC_ACQUIRE) != 0 ||
           __atomic_load_n(&record.setAside.pending, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace win::sync
