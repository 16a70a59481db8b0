// Slots of the waits that sleep for an auto-reset event or a semaphore, which a set or release hands itself to.
//
// A slot's word holds a generation and the wait's state; the wait sleeps on the state (a futex), and a setter
// claims it for one of its objects by compare-and-swap, so a wait is satisfied once, by whichever claim comes
// first. The waiting thread holds the slot's robust lock until its wait ends: a setter tells a living wait from
// one whose thread died (the lock is then the setter's, owner dead) and never hands a set to the dead one.
// A wait that sleeps in poll rather than on its futex has a doorbell descriptor that a claim rings.
//
// Waits on unnamed objects only take slots of this process's table; a wait on named objects takes one of the
// machine's table, which every process of the machine root maps.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <atomic>
#include <vector>

namespace win::sync {

struct alignas(64) WaitSlot {
    uint64_t word;          // state (low half, the futex word) and generation (high half, new each time it is taken)
    pthread_mutex_t owner;  // robust: held by the waiting thread
    uint32_t polls;         // the wait sleeps in poll: a claim rings its doorbell
};

// One wait's slot, as a queue entry names it.
struct WaitTicket {
    uint32_t slot;
    uint32_t generation;
};

class WaitTable {
public:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kWaiting = 1;
    static constexpr uint32_t kEnded = 2;         // timed out, or took another object on its own
    static constexpr uint32_t kClaimedBase = 16;  // + the index, in the wait, of the object that claimed it

    virtual ~WaitTable() = default;
    WaitTable(const WaitTable&) = delete;
    WaitTable& operator=(const WaitTable&) = delete;

    // A slot for a wait of the calling thread, locked and waiting (not polling); none when every slot is taken.
    std::optional<WaitTicket> take();
    // Ends the wait on its own (a time-out, another object taken): false when a claim came first.
    bool end(WaitTicket ticket);
    // Frees a slot whose wait has ended (on its own or claimed).
    void release(WaitTicket ticket);
    // The wait's state: kWaiting until it ends or is claimed. The futex it sleeps on holds it.
    uint32_t state(WaitTicket ticket) const;
    uint32_t* stateWord(WaitTicket ticket);
    // The wait goes to sleep in poll: the descriptor a claim rings from now on, emptied; -1 without one.
    int startPolling(WaitTicket ticket);

    // Claims the wait for the object at `index` of its objects, as the waiting thread itself does.
    bool claimOwn(WaitTicket ticket, uint32_t index);
    // The wait still waits: neither ended nor claimed, and its thread lives (a dead one's slot is freed).
    bool waits(WaitTicket ticket);
    // Claims the wait for another thread's set: false when it no longer waits.
    bool claim(WaitTicket ticket, uint32_t index);
    // Wakes a claimed wait (outside the locks of the objects).
    void wake(WaitTicket ticket);

protected:
    explicit WaitTable(std::span<WaitSlot> slots);
    // Fresh slots: free, with their locks set up.
    static void initialise(std::span<WaitSlot> slots);

private:
    // A new descriptor for the doorbell of a slot, for a wait of this process; -1 on failure.
    virtual int openDoorbell(uint32_t slot) = 0;
    // Rings a doorbell this process has no descriptor of.
    virtual void ringElsewhere(uint32_t slot) = 0;

    std::span<WaitSlot> slots_;
    std::vector<std::atomic<int>> doorbells_;  // this process's descriptors, by slot (-1: none yet)
};

// This process's table.
WaitTable& processWaitTable();

// The table of the machine whose named objects live in `objectsDirectory`; null when it cannot be opened.
WaitTable* machineWaitTable(const std::filesystem::path& objectsDirectory);

}  // namespace win::sync
