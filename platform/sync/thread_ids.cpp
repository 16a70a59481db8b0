#include "thread_ids.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace win::sync {
namespace {

std::atomic<pid_t> processId{0};
thread_local pid_t threadId = 0;

// In the child of a fork, run by its only thread: both ids are new there.
void forgetIds() {
    processId = 0;
    threadId = 0;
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

pid_t thisThreadId() {
    if (threadId == 0) threadId = gettid();
    return threadId;
}

}  // namespace win::sync
