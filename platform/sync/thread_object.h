// A thread started by CreateThread: its handle is signalled when it ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "win/base.h"

namespace win::sync {

class ThreadObject : public Waitable {
public:
    ThreadObject(int exitFd, bool suspended);
    ~ThreadObject() override;

    int waitFd() const override { return exitFd_; }
    bool tryAcquire() override { return ended_.load(); }

    DWORD exitCode() const { return exitCode_.load(); }
    pid_t tid();  // waits until the new thread has told it
    void announce(pid_t tid);
    void waitUntilResumed();
    DWORD resume();  // the previous suspend count
    void finish(DWORD exitCode);

    std::atomic<int> priority{0};

private:
    int exitFd_;
    std::atomic<bool> ended_{false};
    std::atomic<DWORD> exitCode_{STILL_ACTIVE};
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t tid_ = 0;
    DWORD suspendCount_;
};

// Gives up every mutex the calling thread still owns, as abandoned (at the end of a thread).
void abandonOwnedMutexes();

}  // namespace win::sync
