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

// From now until it is cleared, or until the calling thread takes or gives up a robust lock (the C library keeps its
// own pending operation in the same place), the death of the thread wakes one sleeper on the shared futex `word`,
// provided the word's owner bits (FUTEX_TID_MASK) are 0 by then: the kernel takes it for the thread's robust-list
// operation left pending.
void wakeOnDeath(uint32_t* word);
void clearWakeOnDeath();

}  // namespace win::sync
