// The state behind an event, semaphore or mutex: a record guarded by a robust, process-shared
// lock, a wake sequence that waits sleep on (a futex), and a descriptor for poll loops.
// A named object keeps record and descriptor in files under the machine root; an unnamed one in
// memory.
//
// Every change to signalled bumps the wake sequence and wakes its sleepers. The descriptor is
// kept only while some handle's descriptor has been handed out (`pollers`): it then holds units,
// raised by whoever makes the object signalled after releasing the lock (so the woken waiter does
// not find the lock held) and drained under the lock by whoever makes it unsignalled. A unit that
// arrives after the object was taken again is stale; a poller that finds the object unsignalled
// while units are outstanding drains them, so it wakes spuriously at most once per such race.
//
// An auto-reset event, a semaphore or a mutex also has a queue of the waits asleep on it (their slots' members,
// wait_slots.h), and hands a set or release to the first of them that can take it rather than becoming signalled.
// Such a change, and each unit it hands to a wait, is written down in the record first (lending.h).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "wait_slots.h"

namespace win::sync {

enum class ObjectType : uint32_t { Event = 1, Semaphore = 2, Mutex = 3, Mapping = 4 };

// What a change of a record leaves it as, and what a unit handed to a wait changes (lending.h).
struct RecordState {
    int32_t count;
    uint32_t abandoned;
    uint64_t ownerProcess;
    pid_t ownerTid;
    WaitTicket heir;
    bool operator==(const RecordState&) const = default;
};

// A change of the record that gives what the object then holds to the waits queued on it, from its start to its end
// (lending.h).
struct Change {
    uint32_t phase;  // ChangePhase
    RecordState before;
    RecordState placed;  // the record once changed, before any unit went to a wait
};

// A unit of the object on its way to a sleeping wait, written down before the wait is claimed (lending.h).
struct SetAside {
    uint32_t pending;  // written last; 0 once settled
    WaitTicket wait;   // in the object's wait table
    uint32_t index;    // the object's index among the wait's members, for a wait for any
    uint32_t forAll;   // the wait is for all its objects
    uint64_t process;  // the wait's thread
    pid_t tid;
    RecordState before;
};

struct SignalRecord {
    pthread_mutex_t lock;
    uint32_t type;         // ObjectType
    uint32_t manualReset;  // events
    int32_t count;         // event: 0 or 1; semaphore: its count; mutex: recursion depth, 0 when free
    int32_t maximum;       // semaphores
    uint64_t ownerProcess;  // mutexes: the owning thread's process (its own number) and thread id (units.h)
    pid_t ownerTid;
    uint32_t abandoned;       // mutexes: the last owner ended without releasing it, and no taker was told yet
    WaitTicket heir;          // mutexes: the wait it was handed to, until that wait's thread takes the mark (0: none)
    pthread_mutex_t ownerMark;  // mutexes: robust, held by the owning thread
    uint32_t markWatchers;    // waits asleep on the word that shows the owner's end (atomically)
    uint32_t pollers;       // handles whose descriptor was handed out (under the lock)
    uint32_t unitsRaised;   // counted before each unit is written (atomically, outside the lock)
    uint32_t unitsLowered;  // units drained (under the lock)
    uint32_t wakeSequence;  // futex word: bumped whenever the object becomes signalled (an event's set count)
    uint32_t sleepers;      // threads asleep on wakeSequence (atomically)
    // Auto-reset events, semaphores and mutexes: their queues. Counted before a member joins and after it leaves, so a
    // count is never short (a wait whose thread died leaves it long, which costs a set a look at the table).
    uint32_t joins;      // places handed out
    uint32_t queued;     // members in the queue
    uint32_t queuedAll;  // of them, members of waits for all objects
    Change change;
    SetAside setAside;

    // A fresh record: unlocked, cleared.
    void initialise();
};

// Signalled for every thread: an event set, a semaphore above 0, a mutex nobody owns.
bool isSignalled(const SignalRecord& record);

// A futex word and the value a wait saw in it.
struct FutexWait {
    uint32_t* word;
    uint32_t seen;
};

// Sleeps until the wake sequence of one of `records` moves on from its entry in `seen`, or one of `also` moves on
// from what was seen there or is woken, or `timeoutMs` passes (-1: no limit). A wait on several words sleeps on them
// all at once; false when the system cannot (no futex_waitv), without sleeping. `wokenAlso`, when given: the index of
// the word of `also` that a wake came on, if one did.
bool sleepOnAny(std::span<SignalRecord* const> records, std::span<const uint32_t> seen,
                std::span<const FutexWait> also, int timeoutMs, std::optional<size_t>* wokenAlso = nullptr);
// Whether the system can sleep on several futexes at once.
bool canSleepOnSeveral();

// An eventfd (8-byte units) or a FIFO (1-byte units).
class LevelFd {
public:
    LevelFd(int fd, unsigned unitBytes) : fd_(fd), unitBytes_(unitBytes) {}
    ~LevelFd();
    LevelFd(const LevelFd&) = delete;
    LevelFd& operator=(const LevelFd&) = delete;

    int fd() const { return fd_; }
    void write();
    uint32_t drain();  // the units taken

private:
    int fd_;
    unsigned unitBytes_;
};

// A record and its descriptor, whatever keeps them.
class SignalCell {
public:
    virtual ~SignalCell() = default;
    virtual SignalRecord& record() = 0;
    virtual LevelFd& level() = 0;
    // The table that a wait for this object takes its slot from when it sleeps, and whose dispatcher guards the waits
    // for all objects queued on it; null if none can be had.
    virtual WaitTable* waitTable() = 0;
    // How a wait's member names this object.
    virtual MemberId memberId() const = 0;
    // Whether a wait of `table` may join the queue; the object then looks for it there. Under the lock.
    virtual bool admit(WaitTable& table) = 0;
    // The tables whose waits may be queued on the object. Under the lock.
    virtual std::span<WaitTable* const> queueTables() = 0;
    // The object that a member of a wait for all objects queued on this one names, when it lives in memory the wait
    // holds; null for one that must be opened.
    virtual SignalCell* memberInMemory(const MemberId& id) = 0;
    // Opens such an object of this machine (outside every lock); null when it cannot.
    virtual std::shared_ptr<SignalCell> openMember(const MemberId& id) = 0;
    // What settles the record later, once this cell may be gone: it opens the object again, when some process still
    // holds it, and takes its lock. Nothing for an unnamed object.
    virtual std::function<void()> settler() const = 0;

    // Adds a unit (outside the lock, or for a record nobody else sees yet).
    void raise();
};

// Holds the record's lock. A holder that died mid-change may have left the change or a unit on its way to a wait half
// done, the descriptor out of step, or a wait it claimed not woken; a mutex's owner may have ended. The next holder
// settles the record (lending.h): it finishes or undoes the change, abandons the mutex for its owner, gives what the
// object then holds to the waits for any object queued on it, brings the descriptor back in line with
// `isSignalled(record)`, and wakes the claimed waits.
class RecordLock {
public:
    explicit RecordLock(SignalCell& cell);
    // Only when the lock is free, or its holder died: `held()` tells.
    RecordLock(SignalCell& cell, std::try_to_lock_t);
    // Unlocks, then wakes the waits it handed units to, and raises a unit and wakes sleepers if the object became
    // signalled.
    ~RecordLock();
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    bool held() const { return held_; }
    SignalCell& cell() { return cell_; }
    SignalRecord& record() { return record_; }
    // The object became signalled.
    void signalled();
    // The object became unsignalled.
    void lower();
    // The object was found unsignalled: drops stale units so that pollers do not wake for them.
    void dropStaleUnits();
    // A handle's descriptor is handed out, or goes: the descriptor is kept while any is out.
    void addPoller();
    void removePoller();
    // Takes the wait of `table` out of the object's queue, where it is the member at `index`.
    void dequeue(WaitTable& table, WaitTicket ticket, uint32_t index, bool forAll);
    // A unit of the object went to the wait, which is claimed: woken once the lock is given up.
    void handed(WaitTable& table, WaitTicket ticket) { handed_.emplace_back(&table, ticket); }
    // Futexes that waits watching a mutex's owner may sleep on, woken once the lock is given up.
    void wakeWatchers(uint32_t* word) { watchedWords_.push_back(word); }

private:
    // Settles what the last holder left, once the lock is held.
    void settle(bool holderDied);

    SignalCell& cell_;
    SignalRecord& record_;
    WaitTicket heirAtLock_{};  // a mutex's heir when the lock was taken
    bool held_ = true;
    bool raise_ = false;
    bool wake_ = false;
    std::vector<std::pair<WaitTable*, WaitTicket>> handed_;
    std::vector<uint32_t*> watchedWords_;
};

}  // namespace win::sync
