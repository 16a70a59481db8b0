#include "thread_ids.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

namespace win::sync {
namespace {

thread_local pid_t threadId = 0;
std::atomic<uint64_t> processNumber{0};

// In the child of a fork, run by its only thread: all are new there.
void forgetIds() {
    threadId = 0;
    processNumber = 0;
}

const bool forgottenAtFork = [] {
    pthread_atfork(nullptr, nullptr, forgetIds);
    return true;
}();

}  // namespace

uint64_t thisProcessNumber() {
    uint64_t number = processNumber.load(std::memory_order_relaxed);
    if (number != 0) return number;
    while (getrandom(&number, sizeof number, 0) != sizeof number || number == 0) {
    }
    uint64_t unset = 0;  // a thread that drew one first keeps its own
    return processNumber.compare_exchange_strong(unset, number) ? number : unset;
}

pid_t thisThreadId() {
    if (threadId == 0) threadId = gettid();
    return threadId;
}

}  // namespace win::sync
