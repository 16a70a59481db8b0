/*
 * Holds one object's waits in arrival order and gives a wake to the oldest that its table still
 * lets be claimed. Apart from remove, entries that no longer wait are dropped only when add finds
 * the queue full or when claimFirst passes over them.
 */
#include "waiter_queue.h"

#include <algorithm>

namespace win::sync {
namespace {

WaitTable* tableOf(const WaiterEntry& entry, WaitTable* machine) {
    return entry.table ? reinterpret_cast<WaitTable*>(entry.table) : machine;
}

}  // namespace

bool WaiterQueue::add(const WaiterEntry& entry, WaitTable* machine) {
    if (count == kCapacity) {  // make room from waits that have gone (a process killed while it waited)
        // Walks downward, so an erase, which shifts the later entries left, never skips an entry
        // not yet looked at.
        for (uint32_t at = count; at-- > 0;) {
            WaitTable* table = tableOf(entries[at], machine);
            if (!table || !table->waits(entries[at].ticket)) erase(at);
        }
        if (count == kCapacity) return false;
    }
    entries[count++] = entry;
    return true;
}

void WaiterQueue::remove(uint64_t table, WaitTicket ticket) {
    for (uint32_t at = count; at-- > 0;)
        if (entries[at].table == table && entries[at].ticket.slot == ticket.slot &&
            entries[at].ticket.generation == ticket.generation)
            erase(at);
}

std::optional<std::pair<WaitTable*, WaitTicket>> WaiterQueue::claimFirst(WaitTable* machine) {
    while (count > 0) {
        const WaiterEntry first = entries[0];
        erase(0);
        WaitTable* table = tableOf(first, machine);
        if (table && table->claim(first.ticket, first.index)) return std::pair{table, first.ticket};
    }
    return std::nullopt;
}

void WaiterQueue::erase(uint32_t at) {
    // Shifting rather than swapping keeps the longest waiting entry at index 0.
    std::copy(entries + at + 1, entries + count, entries + at);
    --count;
}

}  // namespace win::sync
