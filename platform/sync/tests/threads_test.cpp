/*
 * Tests the thread calls against the event and wait layer. Each thread under test records its
 * kernel id in a Probe and then blocks on the Probe's manual-reset gate, so the test decides when
 * the thread ends. While the thread is held there, the test checks the exit code and the handle's
 * state. The tests cover exit codes from returning, from ExitThread and from the runtime start,
 * and they cover suspension, priorities and the errors for bad handles.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "win/sync.h"

namespace {

// The gate is manual-reset, so setting it once releases the thread whether the thread reaches its
// wait before or after the set.
struct Probe {
    std::atomic<DWORD> seenId{0};
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Probe() { CloseHandle(gate); }
};

DWORD recordAndWait(LPVOID parameter) {
    auto* probe = static_cast<Probe*>(parameter);
    // This lets the test compare the id CreateThread reported with the id the thread sees for
    // itself.
    probe->seenId = GetCurrentThreadId();
    WaitForSingleObject(probe->gate, INFINITE);
    return 42;
}

DWORD exitEarly(LPVOID) {
    ExitThread(7);
}

// A 16000-byte request is accepted even though the implementation raises small stacks to its
// minimum.
TEST(Threads, HandleIsSignalledAtTheEndWithTheExitCode) {
    Probe probe;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 16000, recordAndWait, &probe, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // The thread is held at the gate, so the code here can only be STILL_ACTIVE and the handle
    // stays unsignalled.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(probe.gate);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(probe.seenId.load(), id);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    CloseHandle(thread);
}

TEST(Threads, SuspendedThreadStartsAtResume) {
    Probe probe;
    // The gate is set before the thread starts, so the thread ends as soon as it is resumed; any
    // run before resume would show as a recorded id.
    SetEvent(probe.gate);
    HANDLE thread = CreateThread(nullptr, 0, recordAndWait, &probe, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
    EXPECT_EQ(probe.seenId.load(), 0u);
    // ResumeThread returns the previous suspend count: 1, and then 0 once the count has already
    // reached zero.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(thread), 0u);
    CloseHandle(thread);
}

unsigned runtimeStart(void* parameter) { return *static_cast<unsigned*>(parameter) + 1; }

TEST(Threads, RuntimeThreadStartGivesAWaitableHandle) {
    unsigned value = 9;
    unsigned id = 0;
    // The runtime start returns 9 + 1, so the exit code must be 10.
    auto thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, runtimeStart, &value, 0, &id));
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 10u);
    CloseHandle(thread);
}

TEST(Threads, ExitThreadSetsTheExitCode) {
    HANDLE thread = CreateThread(nullptr, 0, exitEarly, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);
}

TEST(Threads, PriorityIsAccepted) {
    Probe probe;
    HANDLE thread = CreateThread(nullptr, 0, recordAndWait, &probe, 0, nullptr);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_BELOW_NORMAL);
    // The value 5 lies outside the lowest-to-highest range and is neither idle nor time-critical,
    // so it is rejected.
    EXPECT_FALSE(SetThreadPriority(thread, 5));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    SetEvent(probe.gate);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
}

TEST(Threads, BadHandlesFail) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD code;
    // The list holds a null handle, an arbitrary value and an event, which is a handle of another
    // kind.
    for (HANDLE bad : {HANDLE(nullptr), reinterpret_cast<HANDLE>(0x888), event}) {
        EXPECT_FALSE(GetExitCodeThread(bad, &code));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(ResumeThread(bad), static_cast<DWORD>(-1));
        EXPECT_EQ(GetThreadPriority(bad), THREAD_PRIORITY_ERROR_RETURN);
    }
    // A null start routine is rejected before any resource is made.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(event);
}

}  // namespace
