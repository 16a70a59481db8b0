/*
 * Drives rounds of event pulses against sleeping waiters and checks how many waiters each pulse
 * releases. Waiter threads release the shared `released` semaphore once per wake, and the checking
 * functions count those releases after each set. They pulse only once allAsleepOnFutex shows every
 * sleeper asleep, so each pulse meets waiters that are already waiting.
 */
#include "pulse_rounds.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "take_event.h"
#include "testsupport/futex_sleepers.h"

bool canSleepOnSeveralFutexes() {
    // A call with no futexes probes the system call: success, or any error other than ENOSYS and
    // EPERM, means the kernel has it and lets this process use it.
    return syscall(SYS_futex_waitv, nullptr, 0, 0, nullptr, 0) == 0 || (errno != ENOSYS && errno != EPERM);
}

std::vector<std::thread> startPulseWaiters(int count, const std::vector<HANDLE>& pulses, HANDLE released,
                                           const std::function<void(HANDLE pulse)>& wait, Sleepers& sleepers) {
    return testsupport::startThreads(
        count,
        [&pulses, released, wait] {
            // Each waiter takes the pulses in order, so round n can release it only from pulse n.
            for (HANDLE pulse : pulses) {
                wait(pulse);
                ReleaseSemaphore(released, 1, nullptr);
            }
        },
        sleepers);
}

void expectEachPulseReleasesEveryThread(int rounds, int count, const std::function<void(HANDLE pulse)>& wait,
                                        const std::function<void()>& wakeWithoutRelease) {
    std::vector<HANDLE> pulses;  // one a round: a waiter that runs again before the reset is not released twice
    for (int round = 0; round < rounds; ++round) pulses.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The maximum is `count` because in each round every waiter releases once, and the checker
    // drains those releases before the next round.
    HANDLE released = CreateSemaphoreW(nullptr, 0, count, nullptr);
    Sleepers sleepers;
    auto threads = startPulseWaiters(count, pulses, released, wait, sleepers);
    expectEachPulseReleasesEverySleeper(pulses, released, sleepers, wakeWithoutRelease);
    for (auto& thread : threads) thread.join();
    for (HANDLE pulse : pulses) CloseHandle(pulse);
    CloseHandle(released);
}

std::vector<std::thread> startTakers(int count, HANDLE event, HANDLE stop, bool several, HANDLE released,
                                     std::atomic<int>& ended, Sleepers& sleepers) {
    return testsupport::startThreads(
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
        // Setting and at once resetting a manual-reset event checks that waiters already asleep
        // are released, even though the event is no longer set when they run.
        SetEvent(pulses[round]);
        ResetEvent(pulses[round]);
        int releasedCount = 0;
        while (releasedCount < expected && WaitForSingleObject(released, 2000) == WAIT_OBJECT_0) ++releasedCount;
        EXPECT_EQ(releasedCount, expected) << "round " << round;
        // A short round leaves waiters behind, so later rounds would not find them all asleep.
        if (releasedCount != expected) break;
    }
    // Waiters still held on an earlier pulse then pass every later one and end, so the caller's
    // joins return.
    for (HANDLE pulse : pulses) SetEvent(pulse);
}

void expectEachSetReleasesOneSleeper(HANDLE event, int rounds, HANDLE released, const Sleepers& sleepers) {
    // The loop runs one iteration more than `rounds`; that last iteration only checks that the
    // final set released no second sleeper.
    for (int round = 0; round <= rounds; ++round) {
        if (!testsupport::allAsleepOnFutex(sleepers)) {
            ADD_FAILURE() << "not every waiter asleep in round " << round;
            return;
        }
        // A zero-timeout take that succeeds finds a second release from the previous set.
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
        // The event is set again and again because, being auto-reset, each set releases at most
        // one taker.
        SetEvent(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
