/*
 * Tests the event calls of win/sync.h: manual and auto-reset signalling, how sets reach threads
 * asleep on futexes or in poll, named events shared across handles and prefixes, name checks, the
 * separation of object types, and the files that named objects leave on disk. Each test gets a
 * fixture whose ScopedMachineRoot gives the directory those files are listed from. The handover
 * cases come from handover_cases.h and run here with waits in threads of this process.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "handover_cases.h"
#include "pulse_rounds.h"
#include "testsupport/futex_sleepers.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

class Events : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each test gets its own root; two tests list
    // root.path() / "objects" to see what named objects leave there.
    testsupport::ScopedMachineRoot root;
};

TEST_F(Events, ManualResetStaysSignalledUntilReset) {
    // TRUE makes it manual reset and FALSE starts it unsignalled; a timeout of 0 polls without
    // sleeping.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The second poll succeeds too, so the first took nothing away: a manual-reset event stays
    // set.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(Events, AutoResetReleasesOneWaitAndCollapsesSets) {
    // Auto reset, created signalled, so the first poll succeeds and clears the signal.
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    // With no waiter, two sets collapse into one signal, so only one of the next two polls
    // succeeds.
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

// A set while threads sleep on an auto-reset event goes to one of them at once: a reset right after it takes
// nothing back, and the others sleep on. Waits for the event alone and for several handles.
TEST_F(Events, AutoResetSetAndResetAtOnceReleasesOneWaiter) {
    constexpr int kRounds = 15;
    constexpr int kThreads = 3;
    for (const bool several : {false, true}) {
        SCOPED_TRACE(several ? "waits for several handles" : "waits for the event alone");
        if (several && !canSleepOnSeveralFutexes()) continue;  // such a wait sleeps in poll
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The maximum is kRounds + kThreads, 15 + 3 = 18; the semaphore is handed both to the
        // takers and to the round checks.
        HANDLE released = CreateSemaphoreW(nullptr, 0, kRounds + kThreads, nullptr);
        std::atomic<int> ended{0};
        Sleepers sleepers;
        auto threads = startTakers(kThreads, event, stop, several, released, ended, sleepers);
        expectEachSetReleasesOneSleeper(event, kRounds, released, sleepers);
        // stop is manual reset, so one set reaches every taker; the lambda tells stopTakers when
        // all kThreads have ended.
        stopTakers(event, stop, [&] { return ended == kThreads; });
        for (auto& thread : threads) thread.join();
        for (HANDLE h : {event, stop, released}) CloseHandle(h);
    }
}

// Two sets while two threads sleep on an auto-reset event release both.
TEST_F(Events, AutoResetSetTwiceWhileTwoSleepReleasesBoth) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> released{0};
    Sleepers sleepers;
    auto threads = testsupport::startThreads(
        2, [&] { released += WaitForSingleObject(event, 2000) == WAIT_OBJECT_0 ? 1 : 0; }, sleepers);
    // Both sets must come after both threads sleep; a set made with no sleeper would stay on the
    // event and collapse with the next one.
    EXPECT_TRUE(testsupport::allAsleepOnFutex(sleepers));
    SetEvent(event);
    SetEvent(event);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(released, 2);
    // Each set went to a sleeper, so nothing is left on the event.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

// A thread asleep on two auto-reset events, both set at once, ends with the first; the second stays set as if
// nobody had waited for it, and a reset clears it.
TEST_F(Events, AutoResetSetForAWaitThatTookAnotherEventStaysSetUntilReset) {
    if (!canSleepOnSeveralFutexes()) GTEST_SKIP() << "no futex_waitv here: such a wait sleeps in poll";
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset after the wait" : "not reset");
        HANDLE events[] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
        std::atomic<DWORD> result{WAIT_FAILED};
        Sleepers sleepers;
        auto threads =
            testsupport::startThreads(1, [&] { result = WaitForMultipleObjects(2, events, FALSE, 2000); }, sleepers);
        EXPECT_TRUE(testsupport::allAsleepOnFutex(sleepers));
        SetEvent(events[0]);
        SetEvent(events[1]);
        threads[0].join();
        // WAIT_OBJECT_0 is index 0, the first event set.
        EXPECT_EQ(result, WAIT_OBJECT_0);
        if (reset) ResetEvent(events[1]);
        // Without the reset, events[1] still holds its set and this poll takes it; with the reset,
        // the poll times out.
        EXPECT_EQ(WaitForSingleObject(events[1], 0), reset ? WAIT_TIMEOUT : WAIT_OBJECT_0);
        for (HANDLE h : events) CloseHandle(h);
    }
}

// A set goes to one sleeping wait when it is made: the longest waiting one that it can still satisfy.
TEST_F(Events, EachSetGoesToAWaitThatCanStillTakeIt) {
    // UnnamedToo lets the case also run with unnamed objects, which a wait in this process can
    // use.
    expectEachSetGoesToAWaitThatCanStillTakeIt(startWaitInThread, Naming::UnnamedToo);
}

TEST_F(Events, ASetGoesToTheWaitAlreadyAsleepBeforeALaterWait) {
    expectASetGoesToTheWaitAlreadyAsleep(startWaitInThread, Naming::UnnamedToo);
}

TEST_F(Events, AWaitNamingAnEventTwiceTakesOneSet) { expectAWaitNamingAnEventTwiceTakesOneSet(startWaitInThread); }

TEST_F(Events, NamedEventIsSharedAcrossHandlesAndPrefixes) {
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Shared");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // It asks for auto reset and signalled, but gets a handle to the existing object, with
    // ERROR_ALREADY_EXISTS.
    HANDLE again = CreateEventW(nullptr, FALSE, TRUE, u"Local\\Shared");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // An ANSI name with no prefix; EVENT_MODIFY_STATE is enough for the SetEvent below.
    HANDLE opened = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Shared");
    ASSERT_NE(opened, nullptr);

    // The existing object keeps its own kind and state: manual reset, not signalled.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);
    // Both polls succeed because the object is manual reset; an auto-reset event would satisfy
    // only the first.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    for (HANDLE h : {created, again, opened}) CloseHandle(h);
}

TEST_F(Events, NameGoesWithItsLastHandle) {
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Transient");
    HANDLE second = OpenEventW(SYNCHRONIZE, FALSE, u"Transient");
    ASSERT_NE(second, nullptr);
    // The object outlives its creating handle because second still refers to it.
    CloseHandle(first);
    HANDLE third = OpenEventW(SYNCHRONIZE, FALSE, u"Transient");
    ASSERT_NE(third, nullptr);
    CloseHandle(second);
    CloseHandle(third);
    // Once the last handle is closed, the name no longer resolves.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Transient"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Only the namespace lock file is left in the objects directory.
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "objects"))
        EXPECT_EQ(entry.path().filename(), ".lock");
}

TEST_F(Events, NamesAreCheckedAndTypesKeptApart) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Typed");
    ASSERT_NE(event, nullptr);
    // A name held by an event can't be created or opened as another type: each attempt gives
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"Typed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Typed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // File mappings share the same namespace, prefixes included.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, u"Global\\Typed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Each name with the error OpenEventW must give: MAX_PATH + 1 characters, a backslash after an
    // unknown prefix, a prefix with nothing after it, and a valid name nobody created.
    struct Case {
        std::u16string name;
        DWORD error;
    } cases[] = {
        {std::u16string(MAX_PATH + 1, u'x'), ERROR_FILENAME_EXCED_RANGE},
        {u"Sub\\Name", ERROR_PATH_NOT_FOUND},
        {u"Global\\", ERROR_INVALID_NAME},
        {u"Missing", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, c.name.c_str()), nullptr);
        // toUtf8 makes the name printable in the failure message.
        EXPECT_EQ(GetLastError(), c.error) << win::toUtf8(c.name);
    }
    // A null name counts as a parameter error, not as a missing object.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(event);
}

TEST_F(Events, NamedObjectsAreOwnerOnly) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Private");
    ASSERT_NE(event, nullptr);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "objects")) {
        struct stat status;
        // lstat judges a symlink by itself, not by its target.
        ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
        // Only the owner's read and write bits, 0600, and the owner is the effective user.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << entry.path();
        EXPECT_EQ(status.st_uid, geteuid());
        ++files;
    }
    EXPECT_EQ(files, 3);  // the record, its FIFO and the namespace lock
    CloseHandle(event);
}

TEST_F(Events, BadHandlesFailWithInvalidHandle) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    // Null, INVALID_HANDLE_VALUE, an arbitrary value and a live handle of another type must all be
    // refused.
    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1234), semaphore}) {
        // Cleared first, so a stale ERROR_INVALID_HANDLE can't pass the check.
        SetLastError(0);
        EXPECT_FALSE(SetEvent(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CloseHandle(semaphore);
    // Closing the same handle a second time fails.
    EXPECT_FALSE(CloseHandle(semaphore));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
