#include "pulse_rounds.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "testsupport/futex_sleepers.h"

bool canSleepOnSeveralFutexes() {
    return syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, 0) == 0 || (errno != ENOSYS && errno != EPERM);
}

std::vector<std::thread> startPulseWaiters(int count, const std::vector<HANDLE>& pulses, HANDLE released,
                                           const std::function<void(HANDLE pulse)>& wait, Sleepers& sleepers) {
    auto threadIds = std::make_unique<std::atomic<pid_t>[]>(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&pulses, released, wait, &threadId = threadIds[i]] {
            threadId = gettid();
            for (HANDLE pulse : pulses) {
                wait(pulse);
                ReleaseSemaphore(released, 1, nullptr);
            }
        });
    for (int i = 0; i < count; ++i) {
        while (threadIds[i] == 0) std::this_thread::yield();
        sleepers.emplace_back(getpid(), threadIds[i].load());
    }
    return threads;
}

void expectEachPulseReleasesEverySleeper(const std::vector<HANDLE>& pulses, HANDLE released, const Sleepers& sleepers,
                                         const std::function<void()>& wakeWithoutRelease) {
    const int expected = static_cast<int>(sleepers.size());
    for (size_t round = 0; round < pulses.size(); ++round) {
        if (!testsupport::allAsleepOnFutex(sleepers)) {
            ADD_FAILURE() << "not every waiter asleep in round " << round;
            break;
        }
        if (wakeWithoutRelease) {
            wakeWithoutRelease();
            if (!testsupport::allAsleepOnFutex(sleepers)) {
                ADD_FAILURE() << "not every waiter asleep on a futex again after a wake in round " << round;
                break;
            }
        }
        SetEvent(pulses[round]);
        ResetEvent(pulses[round]);
        int releasedCount = 0;
        while (releasedCount < expected && WaitForSingleObject(released, 2000) == WAIT_OBJECT_0) ++releasedCount;
        EXPECT_EQ(releasedCount, expected) << "round " << round;
        if (releasedCount != expected) break;
    }
    for (HANDLE pulse : pulses) SetEvent(pulse);
}
