#include <poll.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pulse_rounds.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"

namespace {

class Waits : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;
    HANDLE autoEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE manualEvent = CreateEventW(nullptr, TRUE, FALSE, u"Manual");
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 5, nullptr);
    ~Waits() override {
        for (HANDLE h : {autoEvent, manualEvent, semaphore}) CloseHandle(h);
    }
};

TEST_F(Waits, AnyReturnsTheLowestSignalledIndex) {
    HANDLE handles[] = {autoEvent, manualEvent, semaphore};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
    ReleaseSemaphore(semaphore, 1, nullptr);
    SetEvent(manualEvent);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    ResetEvent(manualEvent);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(Waits, AllTakesEverythingOrNothing) {
    HANDLE handles[] = {autoEvent, semaphore};
    SetEvent(autoEvent);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);  // not consumed by the failed wait

    SetEvent(autoEvent);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ReleaseSemaphore(semaphore, 1, nullptr);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 5000), WAIT_OBJECT_0);
    releaser.join();
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
}

TEST_F(Waits, WakesWhenAnotherThreadSignals) {
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(manualEvent);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(manualEvent, INFINITE), WAIT_OBJECT_0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    setter.join();
}

// Threads waiting for several objects, a manual-reset event among them: setting and resetting it at once
// while they sleep releases every one of them.
TEST_F(Waits, ManualResetEventSetAndResetAtOnceReleasesEveryWaitForSeveralHandles) {
    if (!canSleepOnSeveralFutexes()) GTEST_SKIP() << "no futex_waitv here: such a wait sleeps in poll";
    expectEachPulseReleasesEveryThread(20, 6, [&](HANDLE pulse) {
        HANDLE handles[] = {autoEvent, semaphore, pulse};
        EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 10000), WAIT_OBJECT_0 + 2);
    });
}

// A wait for several handles woken by an object it does not get sleeps on the futexes again, whatever errno it
// held, and so sees the next set and reset of a manual-reset event.
TEST_F(Waits, WaitForSeveralHandlesWokenWithoutReleaseStillSeesTheNextPulse) {
    if (!canSleepOnSeveralFutexes()) GTEST_SKIP() << "no futex_waitv here: such a wait sleeps in poll";
    for (const int staleErrno : {EPERM, ENOSYS}) {
        SCOPED_TRACE(testing::Message() << "errno " << staleErrno << " before each wait");
        expectEachPulseReleasesEveryThread(
            10, 2,
            [&](HANDLE pulse) {
                HANDLE handles[] = {pulse, semaphore};  // woken by the semaphore: the futex's index is not 0
                DWORD result;
                do {  // the semaphore, when a waiter gets it before the test takes it back, is no pulse
                    errno = staleErrno;
                    result = WaitForMultipleObjects(2, handles, FALSE, 10000);
                } while (result == WAIT_OBJECT_0 + 1);
                EXPECT_EQ(result, WAIT_OBJECT_0);
            },
            [&] {
                ReleaseSemaphore(semaphore, 1, nullptr);
                WaitForSingleObject(semaphore, 0);
            });
    }
}

TEST_F(Waits, TimeoutWaitsAtLeastItsTime) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(autoEvent, 50), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(Waits, AbandonedMutexReportsItsIndex) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    std::thread([&] { WaitForSingleObject(mutex, 0); }).join();
    HANDLE handles[] = {autoEvent, mutex};
    HANDLE notReady[] = {mutex, autoEvent};
    EXPECT_EQ(WaitForMultipleObjects(2, notReady, TRUE, 0), WAIT_TIMEOUT);  // gives the mutex back abandoned
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_ABANDONED_0 + 1);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(Waits, BadArgumentsFail) {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
    for (HANDLE bad : {HANDLE(nullptr), reinterpret_cast<HANDLE>(0x4321), mapping}) {
        HANDLE handles[] = {autoEvent, bad};
        EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, autoEvent);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(0, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE twice[] = {autoEvent, autoEvent};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(mapping);
}

// A wait keeps the objects' descriptors in step only while it polls them: signals no one waited for leave
// nothing behind, and a later wait still wakes for each object.
TEST_F(Waits, WaitsWakeAfterSignalsNoOneWaitedFor) {
    HANDLE handles[] = {autoEvent, manualEvent};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 20), WAIT_TIMEOUT);
    for (int i = 0; i < 3; ++i) {
        SetEvent(manualEvent);
        ResetEvent(manualEvent);
        SetEvent(autoEvent);
        EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    }
    for (DWORD index : {0u, 1u}) {
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SetEvent(handles[index]);
        });
        EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 5000), WAIT_OBJECT_0 + index);
        setter.join();
    }
    ResetEvent(manualEvent);
    SetEvent(manualEvent);
    ResetEvent(manualEvent);
    for (HANDLE handle : handles) {
        pollfd descriptor{win::waitFdOf(handle), POLLIN, 0};
        EXPECT_EQ(poll(&descriptor, 1, 0), 0) << "a descriptor handed out now starts from the object's state";
    }
}

TEST_F(Waits, DescriptorIsPollableUntilTheSignalIsTaken) {
    int fd = win::waitFdOf(autoEvent);
    ASSERT_GE(fd, 0);
    pollfd readable{fd, POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 0), 0);
    SetEvent(autoEvent);
    EXPECT_EQ(poll(&readable, 1, 0), 1);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(poll(&readable, 1, 0), 0);

    // A descriptor handed out after the object was signalled starts readable (a named one: a FIFO).
    SetEvent(manualEvent);
    pollfd named{win::waitFdOf(manualEvent), POLLIN, 0};
    EXPECT_EQ(poll(&named, 1, 0), 1);
    ResetEvent(manualEvent);
    EXPECT_EQ(poll(&named, 1, 0), 0);
    EXPECT_EQ(win::waitFdOf(reinterpret_cast<HANDLE>(0x4321)), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
