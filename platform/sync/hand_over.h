// A wait for any of its objects that goes to sleep: it takes a slot and joins the queues of its auto-reset events
// and semaphores, which then satisfy it through a claim when they are set or released; it looks at its other
// objects itself.
#pragma once

#include <bitset>
#include <optional>
#include <span>

#include "signal_cell.h"
#include "sync_objects.h"
#include "wait_slots.h"
#include "win/sync.h"

namespace win::sync {

// The objects of a wait, by index.
using ObjectSet = std::bitset<MAXIMUM_WAIT_OBJECTS + 1>;

class HandOver {
public:
    // `objects`: the wait's objects, null where one is no event, semaphore or mutex. An object with a unit free
    // is taken at once (the wait is claimed for it). Without a slot to take, nothing joins.
    explicit HandOver(std::span<SyncObject* const> objects);
    ~HandOver();  // leaves the queues and frees the slot
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // The objects that satisfy the wait only through a claim.
    const ObjectSet& joined() const { return joined_; }
    // WAIT_OBJECT_0 + the index of the object whose claim satisfied the wait, once one did.
    std::optional<DWORD> claimed() const;
    // Ends the wait on its own (it timed out or took another object): false when a claim came first.
    bool end();
    // The futex a claim wakes, as long as the wait waits; none without a slot.
    std::optional<FutexWait> futex() const;
    // The wait goes to sleep in poll: the descriptor a claim rings; -1 without one.
    int startPolling();

private:
    std::span<SyncObject* const> objects_;
    WaitTable* table_ = nullptr;
    std::optional<WaitTicket> ticket_;
    ObjectSet joined_;
};

}  // namespace win::sync
