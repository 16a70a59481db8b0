// The state behind an event, semaphore or mutex: a record guarded by a robust, process-shared
// lock, and a descriptor that waiters poll. A named object keeps both in files under the machine
// root; an unnamed one in memory.
//
// The descriptor holds units: whoever makes the object signalled raises one unit after releasing
// the lock (so the woken waiter does not find the lock still held), and whoever makes it
// unsignalled drains the descriptor under the lock. A unit that arrives after the object was
// taken again is stale; a waiter that finds the object unsignalled while units are outstanding
// drains them. So the descriptor is readable whenever the object is signalled, and a waiter wakes
// spuriously at most once per such race.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

namespace win::sync {

enum class ObjectType : uint32_t { Event = 1, Semaphore = 2, Mutex = 3, Mapping = 4 };

struct SignalRecord {
    pthread_mutex_t lock;
    uint32_t manualReset;  // events
    int32_t count;         // event: 0 or 1; semaphore: its count; mutex: recursion depth, 0 when free
    int32_t maximum;       // semaphores
    pid_t ownerPid;        // mutexes: owning process and kernel thread id
    pid_t ownerTid;
    uint32_t abandoned;     // mutexes: the last owner ended without releasing it
    uint32_t unitsRaised;   // counted before each unit is written (atomically, outside the lock)
    uint32_t unitsLowered;  // units drained (under the lock)

    // A fresh record: unlocked, cleared.
    void initialise();
};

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

    // Adds a unit (outside the lock, or for a record nobody else sees yet).
    void raise();
};

// Holds the record's lock. A holder that died mid-change may have left the descriptor out of step;
// the next holder brings it back in line with `isSignalled(record)`.
class RecordLock {
public:
    RecordLock(SignalCell& cell, bool (*isSignalled)(const SignalRecord&));
    ~RecordLock();  // unlocks, then raises a unit if asked to
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    SignalRecord& record() { return record_; }
    // The object became signalled.
    void raiseAfterUnlock() { raise_ = true; }
    // The object became unsignalled.
    void lower();
    // The object was found unsignalled: drops stale units so that waiters do not wake for them.
    void dropStaleUnits();

private:
    SignalCell& cell_;
    SignalRecord& record_;
    bool raise_ = false;
};

}  // namespace win::sync
