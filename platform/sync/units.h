// What a wait takes of an event, a semaphore or a mutex, for a given thread, under the object's record lock: the
// calling thread for its own wait, or a sleeping wait's thread for a set that gives it all its objects.
#pragma once

#include <sys/types.h>

#include "signal_cell.h"

namespace win::sync {

struct Taker {
    pid_t pid;
    pid_t tid;  // the kernel's thread id
};

Taker callingThread();

// No living thread owns a mutex recorded as owned by `tid` of `pid`: none is recorded (its owner died while taking
// it), the thread has ended, or it has ended and its process waits to be reaped.
bool threadIsGone(pid_t pid, pid_t tid);

// A unit can be taken for `taker`: an event set, a semaphore above 0, a mutex free, already the taker's, or owned by
// a thread that has ended.
bool canTake(const SignalRecord& record, Taker taker);
// Taking it now gives `taker` a mutex that its last owner ended without releasing.
bool takesAbandoned(const SignalRecord& record, Taker taker);
// Takes a unit for `taker` (canTake holds): an auto-reset event is reset, a semaphore counted down, a mutex owned once
// more. Lowers the descriptor when the object is no longer signalled.
void takeUnit(RecordLock& lock, Taker taker);

}  // namespace win::sync
