// Sets handed to sleeping waits across processes: whatever their number, whatever befalls the setting process
// between its claim and its wake, and for waits for all objects.
#include <signal.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "handover_cases.h"
#include "peer_process.h"
#include "peer_waits.h"
#include "pulse_rounds.h"
#include "testsupport/futex_sleepers.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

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

// A process sets the event after it has used up its descriptors: the wait asleep on it is released at once.
TEST_F(CrossProcessHandOver, ASetterWithoutDescriptorsReachesTheWait) {
    HANDLE event = namedAutoResetEvent("Starved");
    auto wait = startWaitInThread({{event, "Starved"}}, WaitMode::Any);
    ASSERT_TRUE(testsupport::allAsleepOnFutex(wait->sleeper()));
    EXPECT_EQ(runPeer({"set-event-without-descriptors", "Starved"}), 0);
    EXPECT_EQ(wait->result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

// The setting process stops, or is killed, after its claim and before its wake: the wait is served all the same, by
// its own look or at once by the kernel.
TEST_F(CrossProcessHandOver, AClaimedWaitIsServedThoughItsSetterStopsOrDiesBeforeTheWake) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "stopped");
        HANDLE event = namedAutoResetEvent("Held");
        LongWait wait({{event, "Held"}});
        ASSERT_TRUE(testsupport::allAsleepOnFutex(wait.sleeper()));
        PeerProcess setter({"party", "setter-checked", killed ? "kill" : "stop", "set", "Held"});
        ASSERT_TRUE(setter.waitFor("paused"));
        EXPECT_EQ(wait.resultWithin(15), WAIT_OBJECT_0) << "the wait was not served before its own time limit";
        if (!killed) {
            ::kill(setter.pid(), SIGCONT);  // it holds the event's lock until then
            EXPECT_EQ(setter.exitCode(), 0);
        }
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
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
