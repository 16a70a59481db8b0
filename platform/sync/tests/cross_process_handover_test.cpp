// Sets handed to sleeping waits across processes: whatever their number, whatever befalls the setting process
// between its claim and its wake, and for waits for all objects.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "handover_cases.h"
#include "held_thread.h"
#include "missed_wake_watch.h"
#include "peer_process.h"
#include "peer_waits.h"
#include "pulse_rounds.h"
#include "testsupport/futex_sleepers.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

// A wait served this soon was not served by a look for missed wakes (missed_wake_watch.h).
constexpr int kBeforeAnyLookSeconds = win::sync::kWatchMs / 1000 - 2;

class CrossProcessHandOver : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;
};

HANDLE namedAutoResetEvent(const std::string& name) {
    return CreateEventW(nullptr, FALSE, FALSE, win::toUtf16(name).c_str());
}

// 1,100 waits of four processes asleep on 20 named auto-reset events: each set releases one.
TEST_F(CrossProcessHandOver, EverySetReachesAWaitWhateverTheirNumber) {
    constexpr int kProcesses = 4, kThreadsEach = 275, kEvents = 20;
    std::vector<HANDLE> events;
    std::vector<std::string> command{"wait-many", "20000", std::to_string(kThreadsEach)};
    for (int i = 0; i < kEvents; ++i) {
        command.push_back("Many." + std::to_string(i));
        events.push_back(namedAutoResetEvent(command.back()));
    }
    std::vector<std::unique_ptr<PeerProcess>> peers;
    Sleepers sleepers;
    for (int i = 0; i < kProcesses; ++i) {
        peers.push_back(std::make_unique<PeerProcess>(command));
        ASSERT_TRUE(peers.back()->waitReady());
        for (auto thread : threadsOf(peers.back()->pid())) sleepers.push_back(thread);
    }
    ASSERT_EQ(sleepers.size(), static_cast<size_t>(kProcesses * (kThreadsEach + 1)));
    ASSERT_TRUE(testsupport::allAsleepOnFutex(sleepers));
    for (int process = 0; process < kProcesses; ++process)
        for (int thread = 0; thread < kThreadsEach; ++thread) SetEvent(events[thread % kEvents]);
    for (auto& peer : peers) EXPECT_EQ(peer->exitCode(30000), 0);
    for (HANDLE event : events) {
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "an event was left set";
        CloseHandle(event);
    }
}

// A process sets the event after it has used up its descriptors: the wait asleep on it, on its futex or in poll, is
// released at once, not by a look for missed wakes.
TEST_F(CrossProcessHandOver, ASetterWithoutDescriptorsReachesTheWait) {
    for (const bool inPoll : {false, true}) {
        SCOPED_TRACE(inPoll ? "in poll" : "on its futex");
        HANDLE event = namedAutoResetEvent("Starved");
        HeldThread wait(std::nullopt, [event, inPoll] {
            EXPECT_EQ(inPoll ? MsgWaitForMultipleObjects(1, &event, FALSE, 60000, QS_ALLINPUT)
                             : WaitForSingleObject(event, 60000),
                      WAIT_OBJECT_0);
        });
        ASSERT_TRUE(testsupport::allAsleepIn({wait.ids()}, inPoll ? "poll" : "futex"));
        EXPECT_EQ(runPeer({"set-event-without-descriptors", "Starved"}), 0);
        EXPECT_TRUE(wait.endedWithin(kBeforeAnyLookSeconds)) << "the wait was not released at once";
        EXPECT_TRUE(wait.endedWithin(60));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

// Processes whose threads take a named semaphore in short waits that sleep in poll, while threads of the same and of
// other processes release it: no process dies of a release, and every release is taken once or left in the count.
TEST_F(CrossProcessHandOver, PollingWaitsOnNamedObjectsKeepEveryUnitUnderStress) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1 << 30, u"Stressed");
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"Stop stress");
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (const auto& [takers, releasers] : {std::pair{4, 4}, std::pair{4, 0}, std::pair{0, 2}})
        peers.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{
            "stress", "Stressed", "Stop stress", std::to_string(takers), std::to_string(releasers)}));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    SetEvent(stop);
    long taken = 0, released = 0;
    for (auto& peer : peers) {
        long peerTaken = -1, peerReleased = -1;
        EXPECT_EQ(std::sscanf(peer->output().c_str(), "taken %ld released %ld", &peerTaken, &peerReleased), 2);
        EXPECT_EQ(peer->exitCode(), 0) << "a peer died";
        taken += peerTaken;
        released += peerReleased;
    }
    long left = 0;
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++left;
    EXPECT_GT(taken, 0);
    EXPECT_EQ(taken + left, released) << "taken " << taken << ", left " << left;
    for (HANDLE h : {semaphore, stop}) CloseHandle(h);
}

// A wait for all that names one named object through two handles is refused at once, as one that names a handle
// twice; other waits on the object go on.
TEST_F(CrossProcessHandOver, AWaitForAllNamingOneObjectTwiceIsRefused) {
    HANDLE event = namedAutoResetEvent("Twice");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Twice mutex");
    for (const char* name : {"Twice", "Twice mutex"}) {
        SCOPED_TRACE(name);
        PeerProcess wait({"wait-any", "1000", "all", name, name});
        EXPECT_EQ(wait.exitCode(5000), static_cast<int>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    for (HANDLE h : {event, mutex}) CloseHandle(h);
}

// A set that gives a wait for all objects opens the wait's other objects before it takes the dispatcher: while it
// cannot open them (the machine's namespace is locked), an unrelated wait for all ends at its time-out.
TEST_F(CrossProcessHandOver, ASetOpensTheObjectsItGivesBeforeItHoldsUpWaitsForAll) {
    HANDLE given = namedAutoResetEvent("Given"), withIt = CreateEventW(nullptr, TRUE, TRUE, u"With it");
    HANDLE trigger = CreateEventW(nullptr, TRUE, FALSE, u"Trigger");
    HANDLE unrelated[] = {namedAutoResetEvent("Unrelated.0"), namedAutoResetEvent("Unrelated.1")};
    PeerProcess forAll({"wait-any", "30000", "all", "Given", "With it"});
    ASSERT_TRUE(testsupport::allAsleepOnFutex(threadsOf(forAll.pid())));
    PeerProcess setter({"set-event-when", "Given", "Trigger"});
    ASSERT_TRUE(setter.waitReady());
    {
        const int namespaceLock =
            open((win::machineRoot() / "objects" / ".lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(flock(namespaceLock, LOCK_EX), 0);
        SetEvent(trigger);
        ASSERT_TRUE(testsupport::allAsleepIn(threadsOf(setter.pid()), "lock")) << "the set did not try to open";
        std::atomic<bool> ended{false};
        std::thread other([&] {
            EXPECT_EQ(WaitForMultipleObjects(2, unrelated, TRUE, 500), WAIT_TIMEOUT);
            ended = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(ended) << "a wait for all of 500 ms was held up for 5 s";
        close(namespaceLock);
        other.join();
    }
    EXPECT_EQ(setter.exitCode(), 0);
    EXPECT_EQ(forAll.exitCode(), 0);
    EXPECT_EQ(WaitForSingleObject(given, 0), WAIT_TIMEOUT);
    for (HANDLE h : {given, withIt, trigger, unrelated[0], unrelated[1]}) CloseHandle(h);
}

// The setting process stops, or is killed, after its claim and before its wake, and nothing else touches the event:
// the wait is served all the same, at once by the kernel, or by its own look at its slot.
TEST_F(CrossProcessHandOver, AClaimedWaitIsServedThoughItsSetterStopsOrDiesBeforeTheWake) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        HANDLE event = namedAutoResetEvent("Held");
        LongWait wait({{event, "Held"}});
        ASSERT_TRUE(testsupport::allAsleepOnFutex(wait.sleeper()));
        PeerProcess setter({"party", "setter-checked", killed ? "kill" : "stop", "set", "Held"});
        ASSERT_TRUE(setter.waitFor("paused"));
        EXPECT_EQ(wait.resultWithin(killed ? kBeforeAnyLookSeconds : 2 * win::sync::kWatchMs / 1000 + 5), WAIT_OBJECT_0)
            << "the wait was not served in time";
        if (!killed) {
            ::kill(setter.pid(), SIGCONT);  // it holds the event's lock until then
            EXPECT_EQ(setter.exitCode(), 0);
        }
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

// A release of two units to two sleeping waits of this process, whose releasing process is killed once it has given up
// the semaphore's lock, before it wakes either: the kernel wakes the first (its process's watch, the first to sleep,
// which has looked once, so that no look is due), and that one, ending, wakes the second.
TEST_F(CrossProcessHandOver, EveryWaitOfAReleaseIsWokenThoughTheReleaserDiesBeforeTheWakes) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, u"Released");
    LongWait first({{semaphore, "Released"}});
    ASSERT_TRUE(testsupport::allAsleepOnFutex(first.sleeper()));
    LongWait second({{semaphore, "Released"}});
    ASSERT_TRUE(testsupport::allAsleepOnFutex(second.sleeper()));
    std::this_thread::sleep_for(std::chrono::milliseconds(win::sync::kWatchMs + 1000));
    PeerProcess releaser({"party", "setter-unlocked", "kill", "set", "Released", "2"});
    ASSERT_TRUE(releaser.waitFor("paused"));
    constexpr int kWatchSeconds = 2 * win::sync::kWatchMs / 1000 + 5;
    EXPECT_EQ(first.resultWithin(kWatchSeconds), WAIT_OBJECT_0);
    EXPECT_EQ(second.resultWithin(kWatchSeconds), WAIT_OBJECT_0) << "the second wait was not woken";
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);
}

// A claim made on a wait whose process is then killed, while the slot is wanted by many new waits: the set is taken
// back from the dead wait and the event is left set.
TEST_F(CrossProcessHandOver, ASetClaimedForAWaitThatDiesIsTakenBack) {
    constexpr int kNewWaits = 80;  // more than a table's first slots
    HANDLE event = namedAutoResetEvent("Doomed");
    HANDLE quitNever = CreateEventW(nullptr, TRUE, FALSE, u"Quit never");
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, u"Other");
    HANDLE spare = namedAutoResetEvent("Spare");  // so that each new wait takes a slot
    PeerProcess doomed({"wait-in-thread", "Doomed", "Quit never"});
    ASSERT_TRUE(doomed.waitReady());
    ASSERT_TRUE(testsupport::allAsleepOnFutex(threadsOf(doomed.pid())));
    PeerProcess setter({"party", "setter-claimed", "stop", "set", "Doomed"});
    ASSERT_TRUE(setter.waitFor("paused"));
    doomed.kill();
    Sleepers sleepers;
    auto threads = testsupport::startThreads(
        kNewWaits,
        [other, spare] {
            HANDLE handles[] = {other, spare};
            EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0);
        },
        sleepers);
    ASSERT_TRUE(testsupport::allAsleepOnFutex(sleepers));
    ::kill(setter.pid(), SIGCONT);
    EXPECT_EQ(setter.exitCode(), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the set stayed with the dead wait";
    SetEvent(other);
    for (auto& thread : threads) thread.join();
    for (HANDLE h : {event, quitNever, other, spare}) CloseHandle(h);
}

TEST_F(CrossProcessHandOver, AWaitForAllIsServedInItsTurn) {
    expectAWaitForAllIsServedInItsTurn(startWaitInPeer, Naming::NamedOnly);
}

}  // namespace
