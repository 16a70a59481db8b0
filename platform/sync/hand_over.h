// A wait that goes to sleep takes a slot and joins the queues of its auto-reset events and semaphores, which then
// satisfy it through a claim when they are set or released. A wait for any object looks at its other objects
// itself; a wait for all objects is satisfied by a set only with all its objects at once, or takes them itself.
#pragma once

#include <bitset>
#include <optional>
#include <span>

#include "missed_wake_watch.h"
#include "signal_cell.h"
#include "sync_objects.h"
#include "wait_slots.h"
#include "win/sync.h"

namespace win::sync {

// The objects of a wait, by index.
using ObjectSet = std::bitset<MAXIMUM_WAIT_OBJECTS + 1>;

class HandOver {
public:
    // `objects`: the wait's objects, null where one is no event, semaphore or mutex. A wait for any object takes at
    // once an object with a unit free (it is claimed for it). Without a slot to take, nothing joins; a wait for all
    // objects takes none unless they are all unnamed, or all named objects of one machine.
    HandOver(std::span<SyncObject* const> objects, bool forAll);
    ~HandOver();  // leaves the queues and frees the slot
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    bool hasSlot() const { return ticket_.has_value(); }
    // The objects that satisfy the wait only through a claim.
    const ObjectSet& joined() const { return joined_; }
    // What the wait returns, once a claim (its own or a set's) satisfied it: WAIT_OBJECT_0 or WAIT_ABANDONED_0 + the
    // index of the object for a wait for any (its claim accepted: SyncObject::acceptClaim), or of the first abandoned
    // mutex for a wait for all.
    std::optional<DWORD> claimed();
    // The wait's slot; none without one.
    std::optional<WaitTicket> ticket() const { return ticket_; }
    // Ends the wait on its own (it timed out or took another object): false when a claim came first.
    bool end();
    // A wait for all objects that took them itself, `abandoned` naming the first abandoned mutex: false when a claim
    // came first.
    bool claimAll(std::optional<uint32_t> abandoned);
    // The futex a claim wakes, as long as the wait waits; none without a slot.
    std::optional<FutexWait> futex() const;
    // The wait goes to sleep in poll: the descriptor a claim rings; -1 without one.
    int startPolling();
    // Before the wait sleeps: how long it may sleep before it looks for claims whose wake was missed (-1: no need).
    int lookEveryMs() { return ticket_ ? watch_.lookEveryMs() : -1; }
    // After it slept: it answers a rouse, and the watch looks when its time has come.
    void slept();

private:
    std::span<SyncObject* const> objects_;
    bool forAll_;
    WaitTable* table_ = nullptr;
    std::optional<WaitTicket> ticket_;
    ObjectSet joined_;
    std::optional<DWORD> acceptedAny_;  // a wait for any whose claim was accepted
    MissedWakeWatch watch_;  // handed on once the slot is freed
};

}  // namespace win::sync
