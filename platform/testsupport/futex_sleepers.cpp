/*
 * Lets a test start threads and learn their kernel thread ids, then poll /proc until each of them
 * sleeps in a named kernel function. startThreads supplies the (process, thread) pairs that
 * allAsleepIn checks, and it returns only once every thread has published its id.
 */
#include "testsupport/futex_sleepers.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

namespace testsupport {
namespace {

// A running thread's wait channel is "0".
bool asleepIn(pid_t pid, pid_t tid, std::string_view where) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/wchan");
    std::string function;
    // A task file that cannot be opened fails the read, so a thread that has ended counts as not
    // asleep.
    return wchan >> function && function != "0" && function.find(where) != std::string::npos;
}

}  // namespace

bool allAsleepOnFutex(const std::vector<std::pair<pid_t, pid_t>>& threads) { return allAsleepIn(threads, "futex"); }

bool allAsleepIn(const std::vector<std::pair<pid_t, pid_t>>& threads, std::string_view where) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int looksInARow = 0;
    // One look that finds a thread awake resets the count: asleep, awake, asleep, asleep succeeds
    // on the fourth look.
    while (looksInARow < 2 && std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (auto [pid, tid] : threads) all = all && asleepIn(pid, tid, where);
        looksInARow = all ? looksInARow + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return looksInARow == 2;
}

std::vector<std::thread> startThreads(int count, const std::function<void()>& body,
                                      std::vector<std::pair<pid_t, pid_t>>& threads) {
    auto threadIds = std::make_unique<std::atomic<pid_t>[]>(static_cast<size_t>(count));
    std::vector<std::thread> started;
    for (int i = 0; i < count; ++i)
        started.emplace_back([body, &threadId = threadIds[i]] {
            threadId = gettid();
            body();
        });
    // Waiting keeps the pairs in start order and reads each id only after its thread has written
    // it, while threadIds still lives.
    for (int i = 0; i < count; ++i) {
        while (threadIds[i] == 0) std::this_thread::yield();
        threads.emplace_back(getpid(), threadIds[i].load());
    }
    return started;
}

}  // namespace testsupport
