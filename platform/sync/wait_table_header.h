// The head of a wait table, before its slots: what its makers agreed on, and its locks.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace win::sync {

struct WaitTableHeader {
    uint32_t magic;
    uint32_t slotBytes;  // the size of a slot in the build that made it
    uint32_t capacity;
    uint32_t highWater;  // slots [0, highWater) are set up; grows under `growth`
    uint32_t reached;    // slots [0, reached) have been taken at some time: a set looks at no other
    // A futex word whose owner bits stay 0. Every thread that watches the owners of mutexes of the table's objects for
    // a wait (the wait's own, asleep, or a relay thread, futex_relay.h) sleeps on it and names it to the kernel as its
    // robust list's pending operation: the kernel wakes one sleeper on it when such a thread dies, and that one moves it
    // on and wakes them all to look at their owners again (mutex_owners.h, answerBell).
    uint32_t bell;
    pthread_mutex_t growth;
    pthread_mutex_t dispatcher;
};

// The header takes a page of its own, so the slots that follow it are aligned.
constexpr size_t kWaitTableHeaderBytes = 4096;
static_assert(sizeof(WaitTableHeader) <= kWaitTableHeaderBytes);

}  // namespace win::sync
