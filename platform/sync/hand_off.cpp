/*
 * Applies a change to a signal record under its lock, then hands the signalled state to queued
 * waits, earliest place first across the cell's wait tables. A wait for any one object takes only
 * this record; a wait for all takes every member's record, and only when each of them can give to
 * it. Each hand-off takes the same steps: set aside, dequeue, claim, settle, with atStep markers
 * between them. changeHandingOff builds the HandOff, taking the dispatcher lock and opening member
 * cells first whenever waits for all are queued.
 */
#include "hand_off.h"

#include <memory>
#include <vector>

#include "lending.h"
#include "sync_steps.h"
#include "units.h"

namespace win::sync {
namespace {

// The thread of a queued wait, to take a unit for.
Taker takerOf(WaitTable& table, WaitTicket wait) {
    const auto [process, tid] = table.waiter(wait);
    return {process, tid, wait};
}

}  // namespace

// wasSignalled is read before the change, so lock_.signalled() runs only for a rise from
// unsignalled to still signalled after placing. A change that returns false ends the change and
// places nothing.
bool HandOff::change(const std::function<bool(SignalRecord&)>& change) {
    SignalRecord& record = lock_.record();
    const bool wasSignalled = isSignalled(record);
    beginChange(lock_);
    if (!change(record)) {
        endChange(lock_);
        return false;
    }
    changeMade(lock_);
    place();
    endChange(lock_);
    if (!wasSignalled && isSignalled(record)) lock_.signalled();
    return true;
}

void HandOff::place() {
    // Each pass hands to one wait; the loop stops once the record is no longer signalled or no
    // queued wait could take.
    while (isSignalled(lock_.record()) && giveOne()) {
    }
}

bool HandOff::giveOne() {
    std::optional<uint32_t> after;
    while (auto first = firstQueued(after)) {
        auto& [table, wait] = *first;
        // Moving `after` past each wait that was tried lets a refused wait be skipped and the next
        // in order be tried.
        after = wait.place;
        // Waits for all are served only when member cells were given.
        if (wait.forAll ? members_ && giveAll(*table, wait) : giveAny(*table, wait)) {
            lock_.handed(*table, wait.ticket);
            return true;
        }
    }
    return false;
}

std::optional<std::pair<WaitTable*, QueuedWait>> HandOff::firstQueued(std::optional<uint32_t> after) {
    // When the record counts no queued waits, the tables are not scanned.
    if (lock_.record().queued == 0) return std::nullopt;
    std::optional<std::pair<WaitTable*, QueuedWait>> first;
    const MemberId object = cell_.memberId();
    std::vector<WaitTicket> unwoken;
    for (WaitTable* table : cell_.queueTables()) {
        // Only on the first scan does the table report tickets it found unwoken, and each of them
        // is woken; later scans pass null.
        auto queued = table->firstQueued(object, after, unwokenSeen_ ? nullptr : &unwoken);
        for (WaitTicket ticket : unwoken) table->wake(ticket);
        unwoken.clear();
        // Keeps the earliest wait by placeBefore among the tables' first waits.
        if (queued && (!first || placeBefore(queued->place, first->second.place))) first.emplace(table, *queued);
    }
    unwokenSeen_ = true;
    return first;
}

// Out of the queue before the claim, once set aside: a claimed wait leaves this queue without this lock.
bool HandOff::giveAny(WaitTable& table, const QueuedWait& wait) {
    const Taker taker = takerOf(table, wait.ticket);
    setAside(lock_, taker, wait.index, false);
    atStep(Step::SetterSetAside);
    lock_.dequeue(table, wait.ticket, wait.index, false);
    atStep(Step::SetterDequeued);
    // The claim can fail; settle is told the outcome, and the step marker is passed only when the
    // claim succeeded.
    const bool given = table.claim(wait.ticket, WaitTable::kClaimedAny + wait.index);
    settle(lock_, given);
    if (given) atStep(Step::SetterTook);
    return given;
}

bool HandOff::giveAll(WaitTable& table, const QueuedWait& wait) {
    const WaitMembers members = table.members(wait.ticket);
    const Taker taker = takerOf(table, wait.ticket);
    std::vector<std::pair<uint32_t, std::unique_ptr<RecordLock>>> others;
    std::optional<uint32_t> abandoned;
    // Every member is checked before anything is set aside: a member whose cell is not open, or
    // whose record cannot give to this taker, returns false with no record changed.
    for (uint32_t i = 0; i < members.count; ++i) {
        const SignalRecord* record = &lock_.record();
        if (i != wait.index) {
            SignalCell* other = members_->find(members.ids[i]);
            if (!other) return false;
            others.emplace_back(i, std::make_unique<RecordLock>(*other));
            record = &others.back().second->record();
            if (!canTake(*record, taker)) return false;
        }
        // The first member index whose record gives to the taker as abandoned is passed to
        // claimedAll.
        if (!abandoned && takesAbandoned(*record, taker)) abandoned = i;
    }
    for (auto& [index, other] : others) {
        setAside(*other, taker, index, true);
        atStep(Step::SetterSetAside);
    }
    setAside(lock_, taker, wait.index, true);
    atStep(Step::SetterSetAside);
    lock_.dequeue(table, wait.ticket, wait.index, true);
    for (auto& [index, other] : others) other->dequeue(table, wait.ticket, index, true);
    atStep(Step::SetterDequeued);
    const bool given = table.claim(wait.ticket, WaitTable::claimedAll(abandoned));
    for (auto& [index, other] : others) {
        settle(*other, given);
        if (given) atStep(Step::SetterTook);
    }
    settle(lock_, given);
    if (given) atStep(Step::SetterTook);
    others.clear();  // their unlocks clear what the claim asked of this thread's death: asked again
    if (given) table.wakeIfThisThreadDies(wait.ticket);
    return given;
}

// A record lock is never held while waiting for the dispatcher, nor while objects are opened: when the record shows
// waits for all, it is given up, the objects they name are opened, and it is taken again after the dispatcher.
void changeHandingOff(SignalCell& cell, const std::function<void(RecordLock&, HandOff&)>& change) {
    // With no table, waits for all are never seen, and the first pass hands off directly.
    WaitTable* table = cell.waitTable();
    MemberCells members(cell);  // outlives every lock below
    // The first pass runs without the dispatcher. A pass that finds waits for all repeats with the
    // dispatcher, after opening any missing members without holding a lock, until nothing is
    // missing.
    for (bool dispatch = false;; dispatch = true) {
        std::vector<MemberId> wanted;
        {
            std::optional<DispatcherLock> dispatcher;
            if (dispatch) {
                dispatcher.emplace(*table);
                atStep(Step::SetterDispatching);
            }
            RecordLock lock(cell);
            const bool waitsForAll = table && lock.record().queuedAll > 0;
            if (waitsForAll) wanted = members.missing(table->membersOfWaitsForAll(cell.memberId()));
            // Without the dispatcher, a queue holding waits for all always sends control round the
            // loop once more, even when no member is missing.
            if (!waitsForAll || (dispatch && wanted.empty())) {
                HandOff handOff(cell, lock, &members);
                change(lock, handOff);
                return;
            }
        }
        // Opened with no record lock or dispatcher lock held; the loop then takes both again and
        // looks afresh.
        members.open(wanted);
    }
}

}  // namespace win::sync
