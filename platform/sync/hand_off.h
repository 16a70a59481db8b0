// A set or release handed to the waits queued on an auto-reset event or a semaphore, longest waiting first: a wait
// for any object is claimed for the unit; a wait for all only when every other object of it can be taken with the
// unit, and those are taken for it at once.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "signal_cell.h"

namespace win::sync {

class HandOff {
public:
    HandOff(SignalCell& cell, RecordLock& lock) : cell_(cell), lock_(lock) {}

    // Gives a unit of the object to the first queued wait that can take it: false when none can.
    bool giveOne();

private:
    // The queued wait after `after` with the smallest place, in any of the object's tables.
    std::optional<std::pair<WaitTable*, QueuedWait>> firstQueued(std::optional<uint32_t> after);
    // Claims a wait for all objects with the unit, when every other object of it can be taken, and takes them.
    bool giveAll(WaitTable& table, const QueuedWait& wait);

    SignalCell& cell_;
    RecordLock& lock_;
    bool unwokenSeen_ = false;
};

// Runs `change` on the object's record, locked, with a HandOff for its units. When waits for all objects are queued on
// it, the dispatcher of its table is held first.
void changeHandingOff(SignalCell& cell, const std::function<void(RecordLock&, HandOff&)>& change);

}  // namespace win::sync
