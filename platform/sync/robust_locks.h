// Robust, process-shared locks in memory that processes share: a holder that dies leaves the lock to the next taker.
#pragma once

#include <pthread.h>

namespace win::sync {

void initialiseRobustLock(pthread_mutex_t& lock);
// Takes the lock; one whose holder died is taken as it stands (what it guards must bear a holder's death).
void lockRobust(pthread_mutex_t& lock);

}  // namespace win::sync
