#include "hand_off.h"

#include <memory>
#include <vector>

#include "units.h"

namespace win::sync {

bool HandOff::giveOne() {
    std::optional<uint32_t> after;
    while (auto first = firstQueued(after)) {
        auto& [table, wait] = *first;
        after = wait.place;
        const bool given =
            wait.forAll ? giveAll(*table, wait) : table->claim(wait.ticket, WaitTable::kClaimedAny + wait.index);
        if (given) {
            lock_.handed(*table, wait.ticket);
            return true;
        }
    }
    return false;
}

std::optional<std::pair<WaitTable*, QueuedWait>> HandOff::firstQueued(std::optional<uint32_t> after) {
    if (lock_.record().queued == 0) return std::nullopt;
    std::optional<std::pair<WaitTable*, QueuedWait>> first;
    const MemberId object = cell_.memberId();
    std::vector<WaitTicket> unwoken;
    for (WaitTable* table : cell_.queueTables()) {
        auto queued = table->firstQueued(object, after, unwokenSeen_ ? nullptr : &unwoken);
        if (!unwoken.empty()) {
            lock_.wakeAgain(*table, unwoken);
            unwoken.clear();
        }
        if (queued && (!first || placeBefore(queued->place, first->second.place))) first.emplace(table, *queued);
    }
    unwokenSeen_ = true;
    return first;
}

bool HandOff::giveAll(WaitTable& table, const QueuedWait& wait) {
    const WaitMembers members = table.members(wait.ticket);
    const Taker taker{members.pid, members.tid};
    std::vector<std::shared_ptr<SignalCell>> keep;
    std::vector<std::unique_ptr<RecordLock>> others;
    std::optional<uint32_t> abandoned;
    for (uint32_t i = 0; i < members.count; ++i) {
        if (i == wait.index) continue;
        SignalCell* other = cell_.member(members.ids[i], keep);
        if (!other) return false;
        others.push_back(std::make_unique<RecordLock>(*other));
        const SignalRecord& record = others.back()->record();
        if (!canTake(record, taker)) return false;
        if (!abandoned && takesAbandoned(record, taker)) abandoned = i;
    }
    if (!table.claim(wait.ticket, WaitTable::claimedAll(abandoned))) return false;
    for (auto& other : others) takeUnit(*other, taker);
    return true;
}

// A record lock is never held while waiting for the dispatcher: when the record shows waits for all, it is given up,
// and taken again after the dispatcher.
void changeHandingOff(SignalCell& cell, const std::function<void(RecordLock&, HandOff&)>& change) {
    WaitTable* table = cell.waitTable();
    bool dispatch = false;
    for (;;) {
        std::optional<DispatcherLock> dispatcher;
        if (dispatch) dispatcher.emplace(*table);
        RecordLock lock(cell);
        if (!dispatch && table && lock.record().queuedAll > 0) {
            dispatch = true;
            continue;
        }
        HandOff handOff(cell, lock);
        change(lock, handOff);
        return;
    }
}

}  // namespace win::sync
