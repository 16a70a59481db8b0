// A set, release or mutex given up, handed to the waits queued on an auto-reset event, a semaphore or a mutex, longest
// waiting first: the change puts its units on the object, and each goes to the first queued wait that can take it. A
// wait for any object is taken out of the queue and claimed for the unit; a wait for all only when every other object
// of it can be taken with the unit, and those are taken for it at once. The change and each unit are written down
// first (lending.h).
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "member_cells.h"
#include "signal_cell.h"

namespace win::sync {

class HandOff {
public:
    // Without `members`, waits for all objects are passed over: they take the objects themselves when they wake.
    HandOff(SignalCell& cell, RecordLock& lock, const MemberCells* members)
        : cell_(cell), lock_(lock), members_(members) {}

    // Runs `change` on the record, written down (lending.h); when it returns true, what the object then holds goes to
    // the queued waits that can take it, and the object is signalled with what is left. False when `change` was not
    // made.
    bool change(const std::function<bool(SignalRecord&)>& change);
    // Gives what the object holds to the queued waits that can take it, a unit each.
    void place();

private:
    // Gives a unit of the object to the first queued wait that can take it: false when none can.
    bool giveOne();
    // The queued wait after `after` with the smallest place, in any of the object's tables. Wakes again, once, the
    // claimed waits queued on the object that were not marked woken.
    std::optional<std::pair<WaitTable*, QueuedWait>> firstQueued(std::optional<uint32_t> after);
    // Claims a wait for any object with the unit.
    bool giveAny(WaitTable& table, const QueuedWait& wait);
    // Claims a wait for all objects with the unit, when every other object of it can be taken, and takes them.
    bool giveAll(WaitTable& table, const QueuedWait& wait);

    SignalCell& cell_;
    RecordLock& lock_;
    const MemberCells* members_;
    bool unwokenSeen_ = false;
};

// Runs `change` on the object's record, locked, with a HandOff for its units. When waits for all objects are queued on
// it, the objects they name are opened first, and the dispatcher of its table is held.
void changeHandingOff(SignalCell& cell, const std::function<void(RecordLock&, HandOff&)>& change);

}  // namespace win::sync
