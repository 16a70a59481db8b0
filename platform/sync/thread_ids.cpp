#include "thread_ids.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

namespace win::sync {
namespace {

std::atomic<pid_t> processId{0};
thread_local pid_t threadId = 0;
std::atomic<uint64_t> processNumber{0};

// In the child of a fork, run by its only thread: all are new there.
void forgetIds() {
    processId = 0;
    threadId = 0;
    processNumber = 0;
}

const bool forgottenAtFork = [] {
    pthread_atfork(nullptr, nullptr, forgetIds);
    return true;
}();

}  // namespace

pid_t thisProcessId() {
    pid_t id = processId.load(std::memory_order_relaxed);
    if (id == 0) processId.store(id = getpid(), std::memory_order_relaxed);
    return id;
}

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
