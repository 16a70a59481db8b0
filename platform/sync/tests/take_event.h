// How the waiters of the auto-reset event tests, threads and peer processes alike, take the event.
#pragma once

#include "win/sync.h"

// Waits for the auto-reset `event`, alone or in a wait for several handles together with the manual-reset `stop`,
// and takes it: false once `stop` is set, or when 10 s pass.
inline bool takeEventUnlessStopped(HANDLE event, HANDLE stop, bool several) {
    if (several) {
        HANDLE handles[] = {stop, event};
        return WaitForMultipleObjects(2, handles, FALSE, 10000) == WAIT_OBJECT_0 + 1;
    }
    return WaitForSingleObject(event, 10000) == WAIT_OBJECT_0 && WaitForSingleObject(stop, 0) == WAIT_TIMEOUT;
}
