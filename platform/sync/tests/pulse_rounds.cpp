#include "pulse_rounds.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "take_event.h"
#include "testsupport/futex_sleepers.h"

bool canSleepOnSeveralFutexes() {
    return syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, 0) == 0 || (errno != ENOSYS && errno != EPERM);
}

std::vector<std::thread> startSleepers(int count, const std::function<void()>& body, Sleepers& sleepers) {
    auto threadIds = std::make_unique<std::atomic<pid_t>[]>(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([body, &threadId = threadIds[i]] {
            threadId = gettid();
            body();
        });
    for (int i = 0; i < count; ++i) {
        while (threadIds[i] == 0) std::this_thread::yield();
        sleepers.emplace_back(getpid(), threadIds[i].load());
    }
    return threads;
}

std::vector<std::thread> startPulseWaiters(int count, const std::vector<HANDLE>& pulses, HANDLE released,
                                           const std::function<void(HANDLE pulse)>& wait, Sleepers& sleepers) {
    return startSleepers(
        count,
        [&pulses, released, wait] {
            for (HANDLE pulse : pulses) {
                wait(pulse);
                ReleaseSemaphore(released, 1, nullptr);
            }
        },
        sleepers);
}

std::vector<std::thread> startTakers(int count, HANDLE event, HANDLE stop, bool several, HANDLE released,
                                     std::atomic<int>& ended, Sleepers& sleepers) {
    return startSleepers(
        count,
        [=, &ended] {
            while (takeEventUnlessStopped(event, stop, several)) ReleaseSemaphore(released, 1, nullptr);
            ++ended;
        },
        sleepers);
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

void expectEachSetReleasesOneSleeper(HANDLE event, int rounds, HANDLE released, const Sleepers& sleepers) {
    for (int round = 0; round <= rounds; ++round) {
        if (!testsupport::allAsleepOnFutex(sleepers)) {
            ADD_FAILURE() << "not every waiter asleep in round " << round;
            return;
        }
        if (round > 0 && WaitForSingleObject(released, 0) != WAIT_TIMEOUT) {
            ADD_FAILURE() << "round " << round - 1 << " released more than one";
            return;
        }
        if (round == rounds) return;
        SetEvent(event);
        ResetEvent(event);
        if (WaitForSingleObject(released, 2000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "round " << round << " released none";
            return;
        }
    }
}

void stopTakers(HANDLE event, HANDLE stop, const std::function<bool()>& allEnded) {
    SetEvent(stop);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allEnded() && std::chrono::steady_clock::now() < deadline) {
        SetEvent(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
