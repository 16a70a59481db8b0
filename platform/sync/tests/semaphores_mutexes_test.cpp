/*
 * Tests counted semaphores, recursive mutexes, abandonment and critical sections of the
 * Windows-style sync API, each test inside a fresh ScopedMachineRoot held by the fixture. The
 * named cases create or open objects by name within that root. Threads started inside the tests
 * check ownership from another thread, and one test counts context switches to check that a mutex
 * release wakes only the waiter it serves.
 */
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/futex_sleepers.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"

namespace {

class SemaphoresAndMutexes : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;
};

TEST_F(SemaphoresAndMutexes, SemaphoreCountsWithinItsMaximum) {
    // With an initial count of 2 and a maximum of 3, two zero-timeout takes succeed and the third
    // finds the count at 0.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 2, 3, u"Counter");
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(previous, 0);
    // The count is at its maximum of 3, so one more would exceed it.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The opened handle shares the count: a take through it drops 3 to 2, which the next release
    // reports as the previous count.
    HANDLE opened = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "Counter");
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 2);
    CloseHandle(opened);
    CloseHandle(semaphore);
}

TEST_F(SemaphoresAndMutexes, SemaphoreRefusesImpossibleCounts) {
    // The cases are a zero maximum, an initial count above the maximum, and a negative initial
    // count.
    for (auto [initial, maximum] : {std::pair{0, 0}, {2, 1}, {-1, 1}}) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, initial, maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST_F(SemaphoresAndMutexes, MutexIsRecursiveAndOwnedByOneThread) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    // Created as owned, the mutex can be taken again by the creating thread without blocking.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // depth 2

    DWORD otherWait = 0;
    BOOL otherRelease = TRUE;
    DWORD otherError = 0;
    // Another thread can neither take the owned mutex nor release it.
    std::thread([&] {
        otherWait = WaitForSingleObject(mutex, 0);
        otherRelease = ReleaseMutex(mutex);
        otherError = GetLastError();
    }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_FALSE(otherRelease);
    EXPECT_EQ(otherError, ERROR_NOT_OWNER);

    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    // Two releases undo depth 2, after which this thread no longer owns the mutex.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    std::thread([&] { otherWait = WaitForSingleObject(mutex, 0); ReleaseMutex(mutex); }).join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST_F(SemaphoresAndMutexes, MutexLeftByAnEndedThreadIsAbandonedOnce) {
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"Abandoned"}) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
        ASSERT_NE(mutex, nullptr);
        // The thread takes the mutex and ends while still owning it.
        std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
        // The next wait gets ownership with WAIT_ABANDONED_0; once it is released, a later take
        // reports plain WAIT_OBJECT_0.
        EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED_0);
        ASSERT_TRUE(ReleaseMutex(mutex));
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

// A mutex handed through 200 waiting threads, each of which takes it, releases it and ends: a release wakes the one
// wait it serves, so a hand-off costs a few context switches, whatever the number of waits.
TEST_F(SemaphoresAndMutexes, AReleaseWakesTheOneWaitItServes) {
    constexpr int kWaits = 200;
    // This allows at most 8 × 200 = 1600 voluntary context switches over all hand-offs.
    constexpr long kMostSwitchesEach = 8;  // the served wait's and its releaser's, the watch's hand-on, and joins
    for (const char16_t* name : {static_cast<const char16_t*>(nullptr), u"Handed"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
        std::atomic<int> served{0};
        std::vector<std::pair<pid_t, pid_t>> sleepers;
        auto threads = testsupport::startThreads(
            kWaits,
            [&] {
                if (WaitForSingleObject(mutex, 60000) != WAIT_OBJECT_0) return;
                ++served;
                ReleaseMutex(mutex);
            },
            sleepers);
        // Every waiter sleeps before the first release, so each hand-off goes to a sleeping wait.
        ASSERT_TRUE(testsupport::allAsleepOnFutex(sleepers));
        rusage before{}, after{};
        // RUSAGE_SELF counts voluntary switches of all threads of the process.
        getrusage(RUSAGE_SELF, &before);
        ASSERT_TRUE(ReleaseMutex(mutex));
        for (auto& thread : threads) thread.join();
        getrusage(RUSAGE_SELF, &after);
        EXPECT_EQ(served, kWaits);
        EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, kMostSwitchesEach * kWaits) << "releases woke waits they did not serve";
        CloseHandle(mutex);
    }
}

TEST_F(SemaphoresAndMutexes, CriticalSectionIsRecursive) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The owner may enter again, but another thread cannot while the section is held.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    BOOL otherEntered = TRUE;
    std::thread([&] { otherEntered = TryEnterCriticalSection(&section); }).join();
    EXPECT_FALSE(otherEntered);
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    // After both leaves another thread can enter, and it leaves at once if it did.
    std::thread([&] {
        otherEntered = TryEnterCriticalSection(&section);
        if (otherEntered) LeaveCriticalSection(&section);
    }).join();
    EXPECT_TRUE(otherEntered);
    DeleteCriticalSection(&section);
}

}  // namespace
