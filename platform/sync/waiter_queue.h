// The waits asleep on an auto-reset event or a semaphore, longest waiting first: a set or release goes to the
// first that still waits. Kept in the object's record, under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "wait_slots.h"

namespace win::sync {

struct WaiterEntry {
    uint64_t table;  // the wait's table, in a record of this process's memory; 0: the named object's machine table
    WaitTicket ticket;
    uint32_t index;  // the object's index among the wait's objects
    uint32_t reserved;
};

struct WaiterQueue {
    static constexpr uint32_t kCapacity = 64;

    // `machine` stands for the table of entries without one (null for an unnamed object).
    // Adds a wait at the end; false when the queue is full of waits that still wait.
    bool add(const WaiterEntry& entry, WaitTable* machine);
    // Removes every entry of the wait.
    void remove(uint64_t table, WaitTicket ticket);
    // Claims the longest waiting wait that still waits, dropping it and those before it that no longer wait.
    std::optional<std::pair<WaitTable*, WaitTicket>> claimFirst(WaitTable* machine);

    uint32_t count;
    WaiterEntry entries[kCapacity];

private:
    void erase(uint32_t at);
};

}  // namespace win::sync
