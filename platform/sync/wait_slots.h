// Slots of the waits that sleep for an auto-reset event or a semaphore, which a set or release hands itself to.
//
// Tables. Waits for unnamed objects only take slots of this process's table; a wait that names a named object takes
// one of its machine's table, a file under <root>/run/waits that every process of the machine maps whole once it
// holds a named object (so a set never fails to reach a queued wait). A table grows by chunks, under its growth lock,
// up to as many slots as the machine can run threads (the smaller of pid_max and threads-max when it was made): a
// thread sleeps in one wait at a time, so every sleeping wait has a slot. A machine table that no process holds
// (each holder keeps a shared flock on its file) is made anew by the next one to open it.
//
// Members. A slot names the objects of its wait (`members`, by their index in the wait) before it joins any queue.
// Joining object i's queue sets member i's place (the object's count of joins) and then its `joined` generation,
// under object i's record lock; leaving clears `joined` under the same lock. An object's queue is the set of members
// that name it and whose `joined` is their slot's generation: a set scans the table for them, under the object's
// lock, and takes the smallest place first. An unnamed object's member matches only in its own process (`process`,
// new in every process and after a fork).
//
// The word. A slot's word holds (state, generation); the generation is new each time the slot is taken. States:
//   free           no wait
//   taking         a thread is taking the slot
//   waiting        a wait sleeps; its thread holds the slot's lock
//   claimed        a set or release satisfied it: kClaimedAny + the index of the object, or for a wait for all
//                  kClaimedAll (+ 1 + the index of the first abandoned mutex), all its objects taken for it
//   ended          the wait ended on its own: it timed out, or took an object itself
//   dead           its thread died while it held the slot
// Moves, each by compare-and-swap from the state read unless said otherwise:
//   free -> taking -> waiting(g+1)        a taker; waiting is stored (plainly: a taking slot is the taker's) once it
//                                         holds the lock
//   taking -> free                        that taker, by a plain store, when its trylock finds the thread that freed
//                                         the slot still holding the lock
//   dead -> taking                        a taker, only while no claimer is in the slot (below)
//   waiting -> claimed                    a setter (claim), under the record lock of the object it gives;
//                                         or the waiting thread itself (claimOwn)
//   waiting -> ended                      the waiting thread (end)
//   claimed|ended -> free                 the waiting thread, by a plain store: nobody else moves these while it lives
//   taking|waiting|claimed|ended -> dead  a taker, once the lock shows that its holder died
//   claimed -> dead                       the setter that made the claim, when its check finds the thread died
// So a wait is satisfied once (the first claim wins, and end() fails after it), and a wait that ended never takes a
// set: its claim fails and the set goes on to the next wait or to the object.
//
// The lock. The waiting thread holds the slot's robust, process-shared lock for the whole wait. Its futex word, by
// the kernel's robust-futex contract, holds the owner's thread id, and the kernel sets FUTEX_OWNER_DIED in it when the
// owner dies. Setters only read that word: the bit set proves the waiting thread died; clear (with an owner) proves it
// lived at that read, not after. Takers lock with trylock, and only a slot that is taking (or dead and marked so):
// EOWNERDEAD then says no more than that the last wait's thread died, which the dead state already says; EBUSY says
// that another thread holds the lock, which proves nothing about the waiting thread, so no decision rests on it.
//
// Claimers. A setter counts itself in `claimers` before it reads the word and leaves after it has checked its claim;
// a taker marks a dead slot dead first and takes it only while `claimers` is 0. So a claim that raced with the death
// of its wait either fails (it saw the mark) or finds, in its check, the death bit (no taker has cleared it, since it
// is counted) or the mark, and takes the claim back (claimed -> dead): a set never stays with a dead wait. A thread
// that dies after the check took its set with it, as a thread that ends right after its wait returned. A setter that
// dies while counted keeps the slot from being taken again: it stays dead until the table is made anew.
//
// The wake. After a claim, once the object's lock is given up, the setter wakes the futex on the word, rings the
// doorbell when the wait sleeps in poll, and then marks the generation woken. A missed wake (the setter stopped or
// killed before it) is harmless: the claimed wait stays joined until it leaves the queue itself, so a later set of the
// object that finds it claimed and not marked woken wakes it again; and a sleeping wait looks at its word at least
// every kMissedWakeMs. A late wake or ring reaches the slot's next wait, which looks at its word and sleeps again (a
// polling wait empties its doorbell each time poll returns).
//
// Doorbells. A wait that sleeps in poll has a doorbell descriptor for its wait only: in this process's table an
// eventfd from a pool (never closed, so a late ring finds a live descriptor), in a machine table the slot's FIFO,
// opened for the wait and closed at its end; a setter opens the FIFO by its path to ring it.
//
// The dispatcher. A wait for all objects is satisfied by a set only if all its other objects can be taken with it, at
// once: whoever locks the records of several objects (such a wait taking them itself, or a set that gives to such a
// wait) holds the dispatcher lock of the table first, then the records, in any order. Any other holder of a record
// lock holds that one alone, and waits for no other lock while it does, so no two threads wait for each other.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace win::sync {

// Objects of one wait: at most MAXIMUM_WAIT_OBJECTS handles, or one fewer and a message queue.
constexpr uint32_t kMaxMembers = 64;

// A sleeping wait looks at its own word at least this often, in case the wake of a claim was missed.
constexpr int kMissedWakeMs = 1000;

// An object as a wait's member names it.
struct MemberId {
    uint64_t identity;  // a named object's name hash; an unnamed object's cell address
    bool named;
    bool operator==(const MemberId&) const = default;
};

struct WaitMember {
    uint64_t identity;
    uint32_t joined;  // the wait's generation while it is in the object's queue (0: not in it)
    uint32_t place;   // its place in that queue
};

struct alignas(64) WaitSlot {
    uint64_t word;          // state (low half, the futex a wait sleeps on) and generation (high half)
    pthread_mutex_t owner;  // robust: held by the waiting thread
    uint32_t claimers;      // setters checking a claim on this slot
    uint32_t polls;         // the wait sleeps in poll: a claim rings its doorbell
    int32_t doorbell;       // this process's table: the wait's eventfd
    uint32_t woken;         // the generation whose claim was followed by its wake
    pid_t pid;              // the waiting thread
    pid_t tid;
    uint64_t process;       // the waiting process's own number
    uint64_t namedMembers;  // a bit per member that is a named object
    uint32_t forAll;        // a wait for all its members
    uint32_t memberCount;   // members [0, memberCount) are described
    WaitMember members[kMaxMembers];
};

// Places in a queue wrap around: `a` comes before `b` when it is less than half the range behind.
inline bool placeBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// One wait's slot: a queue member names it so.
struct WaitTicket {
    uint32_t slot;
    uint32_t generation;
};

// A wait queued on an object, as a set finds it.
struct QueuedWait {
    WaitTicket ticket;
    uint32_t index;  // the object's index among the wait's members
    uint32_t place;  // its place in the object's queue
    bool forAll;
};

// A wait's thread and objects, as a set that gives to a wait for all reads them.
struct WaitMembers {
    pid_t pid;
    pid_t tid;
    uint32_t count;
    MemberId ids[kMaxMembers];
};

struct WaitTableHeader;

class WaitTable {
public:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kTaking = 1;
    static constexpr uint32_t kWaiting = 2;
    static constexpr uint32_t kEnded = 3;
    static constexpr uint32_t kDead = 4;
    static constexpr uint32_t kClaimedAny = 16;  // + the index of the object whose set satisfied it
    static constexpr uint32_t kClaimedAll = 96;  // + 1 + the index of the first abandoned mutex, if any
    static bool isClaimed(uint32_t state) { return state >= kClaimedAny; }
    // The state of a wait for all objects that took them all, `abandoned` naming the first abandoned mutex.
    static uint32_t claimedAll(std::optional<uint32_t> abandoned) {
        return kClaimedAll + (abandoned ? 1 + *abandoned : 0);
    }

    virtual ~WaitTable() = default;
    WaitTable(const WaitTable&) = delete;
    WaitTable& operator=(const WaitTable&) = delete;

    // ---- The waiting thread
    // A slot for a wait of the calling thread, locked and waiting, with no members; none only when the table is full
    // or cannot grow.
    std::optional<WaitTicket> take(bool forAll);
    // Names the object at `index` of the wait, before the wait joins any queue.
    void describe(WaitTicket ticket, uint32_t index, MemberId object);
    // Ends the wait on its own (a time-out, an object taken itself): false when a claim came first.
    bool end(WaitTicket ticket);
    // The waiting thread satisfies its wait itself with `state`: false when a claim came first.
    bool claimOwn(WaitTicket ticket, uint32_t state);
    // Frees the slot of a wait that has ended or was claimed, and its doorbell.
    void release(WaitTicket ticket);
    // The wait's state: kWaiting until it ends or is claimed.
    uint32_t state(WaitTicket ticket) const;
    uint32_t* stateWord(WaitTicket ticket);
    // The wait goes to sleep in poll: the descriptor a claim rings from now on, emptied; -1 without one.
    int startPolling(WaitTicket ticket);

    // ---- Queues, under the record lock of the object at `index`
    void join(WaitTicket ticket, uint32_t index, uint32_t place);
    // False when the wait was not in the queue.
    bool leave(WaitTicket ticket, uint32_t index);
    // The wait queued on `object` with the smallest place after `after` that still waits. Claimed waits queued on it
    // that were not marked woken are added to `unwoken`, when given.
    std::optional<QueuedWait> firstQueued(const MemberId& object, std::optional<uint32_t> after,
                                          std::vector<WaitTicket>* unwoken);
    WaitMembers members(WaitTicket ticket) const;

    // ---- A setter, under the record lock of the object it gives
    // Claims the wait with `state`: false when it no longer waits (ended, claimed, or its thread died).
    bool claim(WaitTicket ticket, uint32_t state);
    // Wakes a claimed wait, once the object's lock is given up.
    void wake(WaitTicket ticket);

    // ---- Several records at once
    void lockDispatcher();
    void unlockDispatcher();

protected:
    WaitTable(WaitTableHeader* header, WaitSlot* slots);
    // Sets up a new table's header for `capacity` slots.
    static void initialise(WaitTableHeader& header, uint32_t capacity);
    // The number of slots a table holds at most, from the system's limits.
    static uint32_t systemCapacity();
    WaitTableHeader& header() const { return *header_; }

private:
    // Makes room for slots [0, count): false when it cannot.
    virtual bool extend(uint32_t count) = 0;
    // A new doorbell descriptor for the wait in `slot`, emptied; -1 on failure.
    virtual int openDoorbell(uint32_t slot) = 0;
    virtual void closeDoorbell(int fd) = 0;
    // Rings the doorbell of the wait in `slot`.
    virtual void ring(WaitSlot& slot, uint32_t index) = 0;

    bool grow(uint32_t seen);
    bool tryTake(uint32_t index);
    bool checkClaim(WaitSlot& slot, uint64_t claimed);

    WaitTableHeader* header_;
    WaitSlot* slots_;
};

// A table's dispatcher lock, held while this lives.
class DispatcherLock {
public:
    explicit DispatcherLock(WaitTable& table) : table_(table) { table_.lockDispatcher(); }
    ~DispatcherLock() { table_.unlockDispatcher(); }
    DispatcherLock(const DispatcherLock&) = delete;
    DispatcherLock& operator=(const DispatcherLock&) = delete;

private:
    WaitTable& table_;
};

// This process's table; null when its memory cannot be reserved.
WaitTable* processWaitTable();

// The table of the machine whose named objects live in `objectsDirectory`, held by this process from now on; null
// when it cannot be opened.
WaitTable* machineWaitTable(const std::filesystem::path& objectsDirectory);

}  // namespace win::sync
