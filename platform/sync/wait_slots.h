// Slots of the waits that sleep for an auto-reset event, a semaphore or a mutex, which a set or release hands itself
// to.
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
// under object i's record lock; leaving clears `joined` under the same lock, by the waiting thread or by a set that
// takes the wait out of the queue to claim it (and that the record's next holder puts back, in its place, when the set
// died before its claim and the wait still waits: rejoin). An object's queue is the set of members that name it and
// whose
// `joined` is their slot's generation: a set scans the table for them, under the object's lock, and takes the
// smallest place first. An unnamed object's member matches only in its own process (`process`, new in every process
// and after a fork).
//
// The word. A slot's word holds its phase (low half: the futex the waiting thread sleeps on), its generation (new each
// time the slot is taken) and, once claimed, what the claim gives (high half). Phases:
//   free      no wait
//   waiting   a wait sleeps; its thread holds the slot's lock
//   roused    the same, roused by a wait of its process that hands it the watch (missed_wake_watch.h)
//   claimed   a set or release satisfied it (for a wait for any, the index of the object; for a wait for all, all its
//             objects are taken for it, and the index of the first abandoned mutex among them), and its setter has
//             not checked yet that the waiting thread lived
//   confirmed the same, checked; or the waiting thread satisfied the wait itself
//   ended     the wait ended on its own: it timed out, or took an object itself
//   dead      its thread died while it held the slot
// No phase marks a slot being taken: a taker holds the slot's lock before it moves the word, so a taker's death always
// shows in the lock, and leaves no slot that nothing can reuse. Every move is a compare-and-swap from the word
// read (the release's, and the moves from waiting, read the word again when it changed under them):
//   free(g) -> waiting(g+1)               a taker holding the slot's lock (below)
//   dead(g) -> waiting(g+1)               a taker holding the slot's lock
//   waiting|roused(g) -> claimed(g)       a setter (claim), under the record lock of the object it gives (of every
//                                         object of the wait, for a wait for all), having read that the waiting thread
//                                         lives
//   claimed(g) -> confirmed(g)            that setter, whose check reads that the waiting thread lives (or, the setter
//                                         dead, the next holder of the object's record lock, which checks in its
//                                         place: settleClaim)
//   claimed(g) -> dead(g)                 the same, whose check reads that it does not: the claim is taken back
//   waiting|roused(g) -> confirmed(g)     the waiting thread itself (claimOwn)
//   waiting|roused(g) -> ended(g)         the waiting thread (end)
//   waiting(g) -> roused(g)               a wait of the same process that hands the watch on
//   roused(g) -> waiting(g)               the waiting thread, once it woke (answerRouse)
//   claimed|confirmed|ended(g) -> free(g) the waiting thread, holding the lock (release), which it then unlocks
//   waiting|roused|confirmed|ended(g) -> dead(g)
//                                         a taker, once the lock shows that the waiting thread died
// So a wait is satisfied once (the first claim wins, and end() fails after it), and a wait that ended never takes a
// set: its claim fails and the set goes on to the next wait or to the object. A claimed word is moved by its setter
// (or the setter's successor on the record lock, once it died) or by the waiting thread only, so a check knows a word
// no longer claimed was taken by the waiting thread.
//
// The kernel's view of the word. From before its claim to its wake, a setter's thread names the word as its robust
// list's pending operation (the wake, below). When that thread dies, the kernel writes the word if its owner bits
// (FUTEX_TID_MASK) are the dying thread's id, and wakes one sleeper on it if they are 0. No phase's owner bits are a
// thread id (each is 0 or above the largest, PID_MAX_LIMIT), so no thread of any PID namespace, the first process of
// one included, has any word written, in any generation; the owner bits of a claim are 0. A pending operation cannot be
// withdrawn by another party: one left by a setter stopped, or killed, after the wait it names was served, names the
// slot's next generation, to which it can do nothing but wake a claimed wait.
//
// The lock. The waiting thread holds the slot's robust, process-shared lock from its take to its release. By the
// kernel's robust-futex contract the lock's futex word holds its owner's thread id, and the kernel sets
// FUTEX_OWNER_DIED in it when the owner dies; only the kernel sets that bit, and a taker's lock clears it. The waiting
// thread lives, for a setter, while the word names the slot's `tid` (never 0) without that bit: it proves the thread
// lived at that read, not after. A taker reads the word; a slot free or dead is a candidate, a wait's slot whose lock
// shows its thread dead is marked dead first (unless it is claimed: its setter's check decides it). The taker then
// trylocks it: EBUSY means a living thread holds it (a taker, or the last waiting thread between its release's store
// and its unlock), which it leaves alone; otherwise it reads the word again under the lock, for another taker may have
// taken the slot since it read it, and died (EOWNERDEAD): free or dead, the slot is its own; a wait's phase, it names
// no thread in `tid` (0) and marks the slot dead, or, claimed, leaves it to the setter's check.
//
// The check. A claim that raced with the death of its wait either fails (the setter read the mark, or the thread dead)
// or is followed by the setter's check, which reads again whether the thread lives: a claimed word is not marked dead
// by a taker, so the slot cannot serve another wait before the check. If it does not live, the claim is taken back
// (claimed -> dead), and the set goes on: a set never stays with a dead wait. A thread that dies after the check took
// its set with it, as a thread that ends right after its wait returned (a mutex handed to it is then abandoned). A
// setter that dies before its check leaves the claim to the waiting thread, which takes it, and to the next holder of
// the object's record lock, which settles the unit it had set aside by checking the claim in its place (lending.h):
// when the waiting thread died too, the claim is taken back there, and until then the slot stays claimed. Nothing a
// dead setter leaves outlives its wait's generation.
//
// The wake. A setter takes the wait it claims out of the object's queue first, so the woken wait needs no lock that the
// setter may still hold: a claimed wait for any object only tries the object's lock, when its record shows a change in
// progress, so that a setter dead in the middle of a release is settled (lending.h); a wait handed a mutex takes its
// lock, to take the mutex's mark (units.h). Once it has given up the object's lock (a wake under it would make the woken thread find it
// held), the setter wakes the futex on the word, and the doorbell when the wait sleeps in poll; then it marks the
// generation woken. Its pending operation names the word it is to wake from before the claim to the wake, so the kernel
// wakes the wait sleeping on it if the setter dies meanwhile; only while the C library takes or gives up a robust lock,
// which names that lock there instead, and for every wait but the one it names when a release hands units to several (a
// thread has one pending operation), does a death leave the wake to what follows. A wait whose wake is missed (a setter
// stopped before it, killed in one of those spans, or killed while the wait sleeps in poll) is woken by a later set of
// any of its objects (such a set wakes a claimed wait that names the object and is not marked woken), by the next
// holder of the object's lock when the setter died holding it, or by its process's watch (missed_wake_watch.h), within
// 10 s. A late wake or ring reaches the slot's next wait, which looks at its word and sleeps again (a polling wait
// empties its doorbell each time poll returns).
//
// Doorbells. A wait that sleeps in poll has a doorbell descriptor for its wait only: in this process's table an
// eventfd from a pool (never closed, so a late ring finds a live descriptor), in a machine table a datagram socket
// bound to the slot's path, opened for the wait and closed at its end. A ring needs no descriptor of its own: a process
// that holds a machine table holds a socket to send rings from, and a datagram to a socket that is gone fails without
// a signal. A polling wait that cannot have a doorbell (no descriptor left) looks at its word every 100 ms.
//
// Waits for all objects. A set satisfies such a wait only with all its other objects at once: whoever locks the
// records of several objects (such a wait taking them itself, or a set that gives to such a wait) holds the dispatcher
// lock of the table first, then the records, in any order; the objects a set may give are opened before it takes the
// dispatcher, so that under it there is only memory and the records. A set writes down, in each other object's record,
// the unit it takes there for the wait, then claims the wait, then takes the units; the next holder of a record whose
// holder died settles it by the wait's word (lending.h), as it does the one unit a set gives a wait for any object.
// Any other holder of a record lock holds that one alone, and waits for no other lock while it does, so no two threads
// wait for each other.
//
// Steps. Each step where a party can stop or die is named (sync_steps.h). What a party stopped or killed there leaves:
//   a taker:   after it chose a slot, nothing: another may take the slot meanwhile, which its look under the lock
//              finds; after it marked a slot dead, the slot stays dead for the next taker; once it holds the lock (the
//              word free or dead, or waiting before the wait joined any queue), the lock shows its death and the next
//              taker reuses the slot. A stopped taker holds only its slot.
//   a waiting thread: after its look at its objects and their owners (about to sleep), nothing: what changed since
//              ends its sleep at once, a rouse included; after end or claimOwn, and after its release's store, the lock
//              shows its death: the slot is marked dead, or is free, and is reused. Handed a mutex, its death before it
//              holds the mark (asleep, just woken, holding the mutex's record lock, or inside the C library's taking of
//              it) is shown by the lock, on which the mutex's watchers sleep from the hand-off on: the kernel wakes one,
//              which abandons the mutex to the next wait (mutex_owners.h). A stopped one holds its slot, and in a wait
//              for all that takes its objects, their records and the dispatcher; handed a mutex, that mutex's record.
//              Ending while no wait watches, between its rouse of another wait and its last look, nothing: the roused
//              wait watches.
//   a setter:  before its first claim the set or release is not made: the next holder of the record undoes it. After
//              it the wait is served: by the setter that goes on; if it is killed, by the kernel (a wait on its futex),
//              by the waiting thread that takes a claim left unchecked, by the next holder of the object's lock when it
//              died holding it (which also hands what the release left to the queued waits), by the next set of the
//              object, or by the watch; if it is stopped, by a set of another object of the wait (or of this one, once
//              its lock is given up) or by the watch. Between setting a unit aside and its claim, the wait it took out
//              of the queue is put back by the next holder, in its place (rejoin; rows: the step and release tables'
//              SetterDequeued killed, whose wait the next set does not reach without it). Giving a wait for all, a setter killed before its claim
//              leaves the other objects as they were, and after it the wait gets them all: the next holder of each
//              record settles it.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace win::sync {

// Objects of one wait: at most MAXIMUM_WAIT_OBJECTS handles, or one fewer and a message queue.
constexpr uint32_t kMaxMembers = 64;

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
    uint64_t word;          // phase (low half, the futex a wait sleeps on); generation and claim (high half)
    pthread_mutex_t owner;  // robust: held by the waiting thread
    uint32_t polls;         // the wait sleeps in poll: a claim rings its doorbell
    int32_t doorbell;       // the wait's doorbell descriptor, in its own process
    uint32_t woken;         // the generation whose claim was followed by its wake
    pid_t tid;              // the waiting thread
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
    uint32_t generation;  // never 0
    bool operator==(const WaitTicket&) const = default;
};

// A wait queued on an object, as a set finds it.
struct QueuedWait {
    WaitTicket ticket;
    uint32_t index;  // the object's index among the wait's members
    uint32_t place;  // its place in the object's queue
    bool forAll;
};

// A wait's objects, as a set that gives to a wait for all reads them.
struct WaitMembers {
    uint32_t count;
    MemberId ids[kMaxMembers];
};

struct WaitTableHeader;

class WaitTable {
public:
    // A wait's state, as state() tells it.
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kWaiting = 1;
    static constexpr uint32_t kEnded = 2;
    static constexpr uint32_t kDead = 3;
    static constexpr uint32_t kClaimedAny = 16;  // + the index of the object whose set satisfied it
    static constexpr uint32_t kClaimedAll = 96;  // + 1 + the index of the first abandoned mutex, if any
    static bool isClaimed(uint32_t state) { return state >= kClaimedAny; }
    // The state of a wait for all objects that took them all, `abandoned` naming the first abandoned mutex.
    static uint32_t claimedAll(std::optional<uint32_t> abandoned) {
        return kClaimedAll + (abandoned ? 1 + *abandoned : 0);
    }
    // The value of a slot's futex word while its wait waits (and has not been roused).
    static constexpr uint32_t kWaitingWord = 1u << 23;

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
    // After the wait woke: a rouse (rouseOneWaitOf) is answered, so that the wait sleeps again on kWaitingWord.
    void answerRouse(WaitTicket ticket);
    // Frees the slot of a wait that has ended or was claimed, and its doorbell.
    void release(WaitTicket ticket);
    // The wait's state: kWaiting until it ends or is claimed.
    uint32_t state(WaitTicket ticket) const;
    // The futex the waiting thread sleeps on while it holds kWaitingWord.
    uint32_t* sleepWord(WaitTicket ticket);
    // The wait goes to sleep in poll: the descriptor a claim rings from now on, emptied; -1 without one.
    int startPolling(WaitTicket ticket);

    // ---- Queues, under the record lock of the object at `index`
    void join(WaitTicket ticket, uint32_t index, uint32_t place);
    // False when the wait was not in the queue.
    bool leave(WaitTicket ticket, uint32_t index);
    // Whether the wait is in the queue of its object at `index`; once false, it stays so (a set took it out), unless the
    // set died before its claim (rejoin).
    bool isJoined(WaitTicket ticket, uint32_t index) const;
    // Puts the wait back in the queue of its object at `index`, in its place, when a set that took it out died before
    // its claim: true when it still waits and was out of the queue.
    bool rejoin(WaitTicket ticket, uint32_t index);
    // The wait queued on `object` with the smallest place after `after` that still waits. Claimed waits that name it
    // and were not marked woken are added to `unwoken`, when given.
    std::optional<QueuedWait> firstQueued(const MemberId& object, std::optional<uint32_t> after,
                                          std::vector<WaitTicket>* unwoken);
    WaitMembers members(WaitTicket ticket) const;
    // The process (its own number) and thread of the wait.
    std::pair<uint64_t, pid_t> waiter(WaitTicket ticket) const;
    // The objects of the waits for all objects queued on `object`.
    std::vector<MemberId> membersOfWaitsForAll(const MemberId& object);

    // ---- A setter, under the record lock of the object it gives
    // Claims the wait with `state`: false when it no longer waits (ended, claimed, or its thread died). From then the
    // calling thread's death wakes the wait, until it takes or gives up a robust lock.
    bool claim(WaitTicket ticket, uint32_t state);
    // The calling thread's death wakes the wait from now on (wakeOnDeath), until it takes or gives up a robust lock.
    void wakeIfThisThreadDies(WaitTicket ticket);
    // Wakes a claimed wait, once the object's lock is given up; or again, its first wake perhaps missed.
    void wake(WaitTicket ticket);
    // Wakes every claimed wait that was not marked woken: its setter may have stopped or died before its wake.
    void wakeUnwoken();
    // Rouses one waiting wait of the process `process`, other than that of the thread `except`, for nothing but to
    // look (or finds one roused already): false when there is none.
    bool rouseOneWaitOf(uint64_t process, pid_t except);
    // The setter of a claim died before its wake: whether the claim stands, the claim being `state` (kClaimedAny + the
    // object's index) or for all objects (kClaimedAll). A claim left unchecked is checked as its setter would have.
    bool settleClaim(WaitTicket ticket, uint32_t state);
    // The wait holds a claim, and its thread lives.
    bool holdsClaim(WaitTicket ticket) const;
    // The word of the slot's lock, which its waiting thread holds: it shows that thread's death.
    uint32_t* lockWordOf(WaitTicket ticket);

    // The table's bell (wait_table_header.h).
    uint32_t* bell();

    // ---- Several records at once
    void lockDispatcher();
    void unlockDispatcher();

    // The slots that no new wait can take now: held by a living thread, or claimed for a thread that died before its
    // setter checked the claim.
    uint32_t slotsInUse() const;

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
    // Locks the slot for a new wait of the calling thread: its word then (free or dead), or none when it cannot be
    // taken now.
    std::optional<uint64_t> lockForTake(uint32_t index);
    bool checkClaim(WaitSlot& slot, uint64_t claimed);
    // Wakes the futex of the wait in the slot, and rings its doorbell when it sleeps in poll.
    void rouse(WaitSlot& slot, uint32_t index);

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

// This process's table and the machine tables it holds.
std::vector<WaitTable*> heldWaitTables();

}  // namespace win::sync
