// What a wait takes of an event, a semaphore or a mutex, for a given thread, under the object's record lock: the
// calling thread for its own wait, or a sleeping wait's thread for a set that gives it a unit.
//
// A mutex names its owner by the owner's process (its own number, thread_ids.h) and thread id, which no two threads of
// processes sharing the machine root share, whatever their PID namespaces. Whether the owner lives is told by its
// mark: a robust lock in the record that the owning thread holds, so that the kernel marks it dead when that thread
// ends in any way (it returns, is killed, or disappears through its process's exec), in its own PID namespace. A
// mutex handed to a sleeping wait is owned by that wait's thread before the thread can take the mark: until it has, the
// record names the wait as its heir, and the heir lives while its slot holds the claim and its lock shows the thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "signal_cell.h"

namespace win::sync {

struct Taker {
    uint64_t process;  // the process's own number
    pid_t tid;         // the kernel's thread id, in the thread's own PID namespace
    std::optional<WaitTicket> wait;  // a sleeping wait that a set gives the unit to; none for the calling thread
};

Taker callingThread();

// A unit can be taken for `taker`: an event set, a semaphore above 0, a mutex free or already the taker's.
bool canTake(const SignalRecord& record, const Taker& taker);
// Taking it now gives `taker` a mutex that its last owner ended without releasing.
bool takesAbandoned(const SignalRecord& record, const Taker& taker);
// Takes a unit for `taker` (canTake holds): an auto-reset event is reset, a semaphore counted down, a mutex owned once
// more. A mutex handed to a sleeping wait names it heir; the calling thread takes its mark at once. Lowers the
// descriptor when the object is no longer signalled.
void takeUnit(RecordLock& lock, const Taker& taker);
// A fresh mutex's record, seen by nobody else yet, owned by the calling thread.
void ownFresh(SignalRecord& record);
// Frees the mutex, `abandoned` when its owner ended without releasing it.
void freeMutex(SignalRecord& record, bool abandoned);

// The mutex is owned, and its owner has ended: the heir's wait died, or the owner's mark shows it dead.
bool ownerIsGone(SignalCell& cell);
// The calling thread owns the mutex.
bool ownedByCaller(const SignalRecord& record);
// A thread of the calling process owns the mutex, or its heir is a wait of the process: its end comes with the
// process's own, or abandons the mutex as the thread ends, and no wait of the process needs to watch it.
bool ownedInThisProcess(const SignalRecord& record);
// The word that shows the owner's end: the heir's slot lock, or the mark. Null when there is none to watch (the mutex is
// free, or its heir is a wait of this process's, which ends only with it).
uint32_t* ownerWord(SignalCell& cell);
// Whether a value of such a word shows a living thread.
bool showsALivingThread(uint32_t word);

// Before the lock is given up, when the holder handed the mutex to a sleeping wait (its heir is not `heirBefore`): the
// waits asleep on the mark, which watched the last owner, are moved to the heir's slot lock, shown waited for, so that
// the kernel wakes one of them whatever window the heir dies in before it holds the mark; they are woken instead when
// the heir is dead already.
void watchTheHeir(RecordLock& lock, WaitTicket heirBefore);
// The heir's wait takes the mark: it owns the mutex from now on as any owner does, and the waits asleep on its slot lock
// are moved to the mark. A wait for all objects, heir of all its mutexes at once, wakes them instead: they may watch
// other mutexes of it. Under the lock.
void takeMarkAsHeir(RecordLock& lock, bool forAll);
// The owner gives up its mark, the mutex free or owned by an heir. Under the lock.
void giveUpMark(SignalRecord& record);

}  // namespace win::sync
