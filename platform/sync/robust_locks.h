// Robust, process-shared locks in memory that processes share: a holder that dies leaves the lock to the next taker.
#pragma once

#include <linux/futex.h>
#include <pthread.h>

#include <cstdint>

namespace win::sync {

void initialiseRobustLock(pthread_mutex_t& lock);
// Takes the lock; one whose holder died is taken as it stands (what it guards must bear a holder's death).
void lockRobust(pthread_mutex_t& lock);

// The kernel's word of a robust lock: its holder's thread id, FUTEX_OWNER_DIED once that holder died, and
// FUTEX_WAITERS while threads may sleep on it.
uint32_t* robustLockWord(pthread_mutex_t& lock);
// Sets FUTEX_WAITERS in the word of a lock held by a living thread, so that the kernel wakes a sleeper on it when that
// thread dies: the word then, to sleep on, which may show that no living thread holds it.
uint32_t showWaiters(uint32_t* word);
// Clears FUTEX_WAITERS in the word of a lock the calling thread holds, so that giving it up wakes nobody.
void hideWaiters(uint32_t* word);

// Wakes every thread asleep on the shared futex `word`.
void wakeAll(uint32_t* word);
// A wait woke on a table's bell (wait_table_header.h), where it had seen `seen`: unchanged, the wake came from the
// death of a thread that named it, and is passed on to every thread asleep on it, the bell moved on first (in its
// two bits above its owner bits, so that it stays a word no thread owns) so that they see it was passed on.
void answerBell(uint32_t* bell, uint32_t seen);
// Moves every thread asleep on the shared futex `from` to `to`, waking none: from then on they wake as sleepers on `to`.
void moveSleepers(uint32_t* from, uint32_t* to);

// From now until it is cleared, or until the calling thread takes or gives up a robust lock (the C library keeps its
// own pending operation in the same place), the death of the thread wakes one sleeper on the shared futex `word`,
// provided the word's owner bits (FUTEX_TID_MASK) are 0 by then: the kernel takes it for the thread's robust-list
// operation left pending.
void wakeOnDeath(uint32_t* word);
void clearWakeOnDeath();

}  // namespace win::sync
