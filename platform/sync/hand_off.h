// A set or release handed to the waits queued on an auto-reset event or a semaphore, longest waiting first: a wait
// for any object is taken out of the queue and claimed for the unit; a wait for all only when every other object of it
// can be taken with the unit, and those are taken for it at once.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "member_cells.h"
#include "signal_cell.h"

namespace win::sync {

class HandOff {
public:
    HandOff(SignalCell& cell, RecordLock& lock, const MemberCells& members)
        : cell_(cell), lock_(lock), members_(members) {}

    // Gives a unit of the object to the first queued wait that can take it: false when none can.
    bool giveOne();

private:
    // The queued wait after `after` with the smallest place, in any of the object's tables. Wakes again, once, the
    // claimed waits queued on the object that were not marked woken.
    std::optional<std::pair<WaitTable*, QueuedWait>> firstQueued(std::optional<uint32_t> after);
    // Claims a wait for all objects with the unit, when every other object of it can be taken, and takes them.
    bool giveAll(WaitTable& table, const QueuedWait& wait);

    SignalCell& cell_;
    RecordLock& lock_;
    const MemberCells& members_;
    bool unwokenSeen_ = false;
};

// Runs `change` on the object's record, locked, with a HandOff for its units. When waits for all objects are queued on
// it, the objects they name are opened first, and the dispatcher of its table is held.
void changeHandingOff(SignalCell& cell, const std::function<void(RecordLock&, HandOff&)>& change);

}  // namespace win::sync
