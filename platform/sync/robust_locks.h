// Robust, process-shared locks in memory that processes share: a holder that dies leaves the lock to the next taker.
#pragma once

#include <linux/futex.h>
#include <pthread.h>

#include <cstdint>

namespace win::sync {

void initialiseRobustLock(pthread_mutex_t& lock);
// Takes the lock; one whose holder died is taken as it stands (what it guards must bear a holder's death).
void lockRobust(pthread_mutex_t& lock);

// While it lives, the death of the calling thread wakes one sleeper on the shared futex `word`, provided the word's
// owner bits (FUTEX_TID_MASK) are 0 by then: the kernel takes it for the thread's robust-list operation left pending.
// The C library keeps its own pending operation there while it takes or gives up a robust lock, so the thread takes
// and gives up none meanwhile.
class DeathWake {
public:
    explicit DeathWake(uint32_t* word);
    ~DeathWake();
    DeathWake(const DeathWake&) = delete;
    DeathWake& operator=(const DeathWake&) = delete;

private:
    robust_list_head* head_;
};

}  // namespace win::sync
