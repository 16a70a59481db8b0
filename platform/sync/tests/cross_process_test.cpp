// Named objects seen by a second process of the same machine root.
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "handover_cases.h"
#include "held_thread.h"
#include "peer_process.h"
#include "peer_waits.h"
#include "pulse_rounds.h"
#include "testsupport/futex_sleepers.h"
#include "testsupport/process_files.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

class CrossProcess : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;
};

// How often a thread has gone to sleep: once after each wake-up that found nothing to take, among others.
long voluntarySwitches(std::pair<pid_t, pid_t> thread) {
    const std::string status =
        testsupport::readProcessFile(thread.first, "task/" + std::to_string(thread.second) + "/status");
    const std::string label = "\nvoluntary_ctxt_switches:";
    const size_t at = status.find(label);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + label.size()));
}

TEST_F(CrossProcess, EventSetInOneProcessWakesAWaitInAnother) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"_TrapEvent");
    ASSERT_NE(event, nullptr);
    std::thread setter([] { EXPECT_EQ(runPeer({"set-event", "_TrapEvent"}), 0); });
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    setter.join();

    PeerProcess waiter({"wait-event", "_TrapEvent", "10000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(event);
    EXPECT_EQ(waiter.exitCode(), 0);
    CloseHandle(event);
}

TEST_F(CrossProcess, PollLoopSeesAnEventSetByAnotherProcess) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"_PolledEvent");
    int fd = win::waitFdOf(event);
    ASSERT_GE(fd, 0);
    pollfd readable{fd, POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 0), 0);
    ASSERT_EQ(runPeer({"set-event", "_PolledEvent"}), 0);
    EXPECT_EQ(poll(&readable, 1, 10000), 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(poll(&readable, 1, 0), 0);
    CloseHandle(event);
}

// Threads and processes wait for each of a series of manual-reset events, alone or together with the
// auto-reset event `quiet` that nobody sets; each event is set and reset at once while they all sleep.
void expectEveryWaiterReleasedByEachPulse(const char* quiet) {
    constexpr int kRounds = 30;
    constexpr int kThreads = 4;
    constexpr int kProcesses = 4;
    std::vector<HANDLE> pulses;
    for (int round = 0; round < kRounds; ++round)
        pulses.push_back(CreateEventW(nullptr, TRUE, FALSE, win::toUtf16("Pulse." + std::to_string(round)).c_str()));
    HANDLE released = CreateSemaphoreW(nullptr, 0, (kThreads + kProcesses) * kRounds, u"Released");
    ASSERT_NE(released, nullptr);
    HANDLE quietEvent = quiet ? CreateEventW(nullptr, FALSE, FALSE, win::toUtf16(quiet).c_str()) : nullptr;

    Sleepers sleepers;
    auto threads = startPulseWaiters(
        kThreads, pulses, released,
        [&](HANDLE pulse) {
            HANDLE handles[] = {quietEvent, pulse};
            if (quiet) {
                EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0 + 1);
            } else {
                EXPECT_EQ(WaitForSingleObject(pulse, 10000), WAIT_OBJECT_0);
            }
        },
        sleepers);
    std::vector<std::string> waitRounds{"wait-event-rounds", "Pulse", std::to_string(kRounds), "Released"};
    if (quiet) waitRounds.emplace_back(quiet);
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (int i = 0; i < kProcesses; ++i) {
        peers.push_back(std::make_unique<PeerProcess>(waitRounds));
        sleepers.emplace_back(peers.back()->pid(), peers.back()->pid());
    }

    expectEachPulseReleasesEverySleeper(pulses, released, sleepers);
    for (auto& thread : threads) thread.join();
    for (auto& peer : peers) EXPECT_EQ(peer->exitCode(), 0);
    for (HANDLE pulse : pulses) CloseHandle(pulse);
    CloseHandle(released);
    if (quietEvent) CloseHandle(quietEvent);
}

TEST_F(CrossProcess, ManualResetEventSetAndResetAtOnceReleasesEveryWaiter) {
    expectEveryWaiterReleasedByEachPulse(nullptr);
}

TEST_F(CrossProcess, ManualResetEventSetAndResetAtOnceReleasesEveryWaitForSeveralHandles) {
    if (!canSleepOnSeveralFutexes()) GTEST_SKIP() << "no futex_waitv here: such a wait sleeps in poll";
    expectEveryWaiterReleasedByEachPulse("Quiet");
}

// Threads and processes asleep on a named auto-reset event, waiting for it alone or for several handles: each set
// and reset at once releases exactly one of them.
TEST_F(CrossProcess, AutoResetSetAndResetAtOnceReleasesOneWaiter) {
    constexpr int kRounds = 15;
    constexpr int kThreads = 1;
    constexpr int kProcesses = 3;
    for (const bool several : {false, true}) {
        SCOPED_TRACE(several ? "waits for several handles" : "waits for the event alone");
        if (several && !canSleepOnSeveralFutexes()) continue;  // such a wait sleeps in poll
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Taken");
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"Stop");
        HANDLE released = CreateSemaphoreW(nullptr, 0, kRounds + kThreads + kProcesses, u"Released");
        std::atomic<int> ended{0};
        Sleepers sleepers;
        auto threads = startTakers(kThreads, event, stop, several, released, ended, sleepers);
        std::vector<std::unique_ptr<PeerProcess>> peers;
        for (int i = 0; i < kProcesses; ++i) {
            peers.push_back(std::make_unique<PeerProcess>(
                std::vector<std::string>{"take-event", "Taken", "Released", "Stop", several ? "several" : "alone"}));
            sleepers.emplace_back(peers.back()->pid(), peers.back()->pid());
        }
        expectEachSetReleasesOneSleeper(event, kRounds, released, sleepers);
        std::vector<int> exitCodes(kProcesses, -1);
        stopTakers(event, stop, [&] {
            for (int i = 0; i < kProcesses; ++i)
                if (exitCodes[i] == -1) exitCodes[i] = peers[i]->exitCode(0);
            return ended == kThreads && std::ranges::count(exitCodes, -1) == 0;
        });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(exitCodes, std::vector<int>(kProcesses, 0));
        for (HANDLE h : {event, stop, released}) CloseHandle(h);
    }
}

// A set goes to one sleeping wait when it is made, whichever process waits: the longest waiting one that it
// can still satisfy.
TEST_F(CrossProcess, EachSetGoesToAWaitThatCanStillTakeIt) {
    expectEachSetGoesToAWaitThatCanStillTakeIt(startWaitInPeer, Naming::NamedOnly);
}

TEST_F(CrossProcess, ASetGoesToTheWaitAlreadyAsleepBeforeALaterWait) {
    expectASetGoesToTheWaitAlreadyAsleep(startWaitInPeer, Naming::NamedOnly);
}

TEST_F(CrossProcess, AWaitNamingAnEventTwiceTakesOneSet) { expectAWaitNamingAnEventTwiceTakesOneSet(startWaitInPeer); }

// Waits of processes that ended (exited, or killed) while asleep on the event take nothing: with nobody waiting,
// three sets leave the event set once, and a reset clears it.
TEST_F(CrossProcess, WaitsOfEndedProcessesTakeNoSet) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Orphaned");
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, u"Quit");
    HANDLE quitNever = CreateEventW(nullptr, TRUE, FALSE, u"Quit never");
    PeerProcess exiting({"wait-in-thread", "Orphaned", "Quit"});
    PeerProcess killed({"wait-in-thread", "Orphaned", "Quit never"});
    ASSERT_TRUE(exiting.waitReady());
    ASSERT_TRUE(killed.waitReady());
    Sleepers sleepers = threadsOf(exiting.pid());
    for (auto thread : threadsOf(killed.pid())) sleepers.push_back(thread);
    ASSERT_EQ(sleepers.size(), 4u);
    ASSERT_TRUE(testsupport::allAsleepOnFutex(sleepers));
    SetEvent(quit);
    EXPECT_EQ(exiting.exitCode(), 0);
    killed.kill();

    for (int i = 0; i < 3; ++i) SetEvent(event);
    int taken = 0;
    for (int i = 0; i < 4; ++i) taken += WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? 1 : 0;
    EXPECT_EQ(taken, 1);
    SetEvent(event);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    for (HANDLE h : {event, quit, quitNever}) CloseHandle(h);
}

TEST_F(CrossProcess, AutoResetCollapsesSeveralSets) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Collapse");
    ASSERT_EQ(runPeer({"set-event-times", "Collapse", "5"}), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(CrossProcess, NameLivesWhileAProcessHoldsIt) {
    {
        PeerProcess holder({"hold-event", "Held"});
        ASSERT_TRUE(holder.waitReady());
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Held");
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        CloseHandle(event);
        holder.kill();  // a crash releases the name too
    }
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Held"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    PeerProcess exiting({"exit-owning-mutex", "Ends"});
    EXPECT_EQ(exiting.exitCode(), 0);
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "objects"))  // gone at exit
        EXPECT_EQ(entry.path().filename(), ".lock");
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Ends"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, u"Held");  // a stale name is reusable, with any type
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(fresh);
}

TEST_F(CrossProcess, ObjectsOfAnotherUserOrOpenToOthersAreRefused) {
    PeerProcess holder({"hold-event", "Squatted"});
    ASSERT_TRUE(holder.waitReady());
    std::filesystem::path record;
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "objects"))
        if (entry.path().extension() == ".obj") record = entry.path();
    ASSERT_FALSE(record.empty());

    ASSERT_EQ(chmod(record.c_str(), 0666), 0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Squatted"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Squatted"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    ASSERT_EQ(chmod(record.c_str(), 0600), 0);
    HANDLE ours = OpenEventW(SYNCHRONIZE, FALSE, u"Squatted");
    EXPECT_NE(ours, nullptr);
    CloseHandle(ours);
    if (geteuid() == 0) {  // a record of another user, closed to others, is still not ours
        ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Squatted"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
}

TEST_F(CrossProcess, MutexOfAnEndedProcessIsAbandoned) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Shared mutex");
    ASSERT_NE(mutex, nullptr);
    PeerProcess exiting({"exit-owning-mutex", "Shared mutex"});
    EXPECT_EQ(exiting.exitCode(), 0);
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED_0);
    ASSERT_TRUE(ReleaseMutex(mutex));

    PeerProcess killed({"hold-mutex", "Killed mutex"});
    ASSERT_TRUE(killed.waitReady());
    HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, u"Killed mutex");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_TIMEOUT);
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        killed.kill();
    });
    EXPECT_EQ(WaitForSingleObject(held, 5000), WAIT_ABANDONED_0);
    killer.join();
    ReleaseMutex(held);
    CloseHandle(held);
    CloseHandle(mutex);
}

TEST_F(CrossProcess, MutexOfAKilledOwnerIsAbandonedBeforeItIsReapedAndMidAcquire) {
    PeerProcess zombie({"hold-mutex", "Unreaped"});
    ASSERT_TRUE(zombie.waitReady());
    HANDLE unreaped = OpenMutexW(SYNCHRONIZE, FALSE, u"Unreaped");
    ASSERT_NE(unreaped, nullptr);
    zombie.killWithoutReaping();
    EXPECT_EQ(WaitForSingleObject(unreaped, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(unreaped));
    CloseHandle(unreaped);

    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Half taken");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(runPeer({"die-taking-mutex", "Half taken"}), -1);
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

// A wait for a mutex another thread owns sleeps until the mutex is released or abandoned, without looking in between:
// an owner that is a thread of this process abandons it as it ends; one of another process, killed, is seen dead by
// the kernel's mark on the mutex, which a wait that sleeps in poll has the process's relay watch.
TEST_F(CrossProcess, AWaitForAnOwnedMutexSleepsUntilItIsReleasedOrAbandoned) {
    enum class Owner { ThreadEnding, ThreadReleasing, ProcessKilled };
    struct Case {
        Owner owner;
        bool named;
        bool withAnEvent;  // a wait for the mutex or an event never set
        bool inPoll;       // through MsgWaitForMultipleObjects
        DWORD expected;
    };
    const Case cases[] = {
        {Owner::ThreadEnding, false, false, false, WAIT_ABANDONED_0},
        {Owner::ThreadEnding, true, true, false, WAIT_ABANDONED_0},
        {Owner::ThreadReleasing, true, false, false, WAIT_OBJECT_0},
        {Owner::ProcessKilled, true, false, false, WAIT_ABANDONED_0},
        {Owner::ProcessKilled, true, true, false, WAIT_ABANDONED_0},
        {Owner::ProcessKilled, true, false, true, WAIT_ABANDONED_0},
        {Owner::ProcessKilled, true, true, true, WAIT_ABANDONED_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner == Owner::ProcessKilled ? "another process, killed" :
                                 c.owner == Owner::ThreadEnding  ? "another thread, ending"
                                                                  : "another thread, releasing") +
                     (c.named ? ", named" : ", unnamed") + (c.withAnEvent ? ", or an event" : "") +
                     (c.inPoll ? ", in poll" : ""));
        const char16_t* name = c.named ? u"Owned" : nullptr;
        HANDLE never = CreateEventW(nullptr, TRUE, FALSE, c.named ? u"Never" : nullptr);
        std::optional<PeerProcess> process;
        std::promise<void> letGo;
        std::thread owner;
        HANDLE mutex = nullptr;
        if (c.owner == Owner::ProcessKilled) {
            process.emplace(std::vector<std::string>{"hold-mutex", "Owned"});
            ASSERT_TRUE(process->waitReady());
            mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
        } else {
            mutex = CreateMutexW(nullptr, FALSE, name);
            std::promise<void> owned;
            owner = std::thread([&, gone = letGo.get_future()] {
                WaitForSingleObject(mutex, INFINITE);
                owned.set_value();
                gone.wait();
                if (c.owner == Owner::ThreadReleasing) ReleaseMutex(mutex);
            });
            owned.get_future().wait();
        }
        std::atomic<DWORD> result{WAIT_FAILED};
        Sleepers sleepers;
        auto waits = testsupport::startThreads(
            1,
            [&] {
                HANDLE handles[] = {mutex, never};
                const DWORD count = c.withAnEvent ? 2 : 1;
                result = c.inPoll ? MsgWaitForMultipleObjects(count, handles, FALSE, 30000, QS_ALLINPUT)
                                  : WaitForMultipleObjects(count, handles, FALSE, 30000);
            },
            sleepers);
        // On futexes, its slot's and the owner's mark when another process owns the mutex; or in poll.
        EXPECT_TRUE(testsupport::allAsleepIn(sleepers, c.inPoll ? "poll" : "futex"));
        const long before = voluntarySwitches(sleepers[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_LE(voluntarySwitches(sleepers[0]) - before, 2) << "the wait kept waking";
        if (process) process->kill();
        else letGo.set_value();
        waits[0].join();
        EXPECT_EQ(result, c.expected);
        if (owner.joinable()) owner.join();
        for (HANDLE h : {mutex, never}) CloseHandle(h);
    }
}

// What a wait run in a thread of its own returned, when, and the processor time its thread used.
struct WaitOutcome {
    DWORD result;
    std::chrono::steady_clock::time_point ended;
    double cpuSeconds;
};

std::future<WaitOutcome> waitInThread(std::function<DWORD()> wait, Sleepers& sleepers) {
    auto outcome = std::make_shared<std::promise<WaitOutcome>>();
    std::future<WaitOutcome> future = outcome->get_future();
    auto threads = testsupport::startThreads(
        1,
        [wait = std::move(wait), outcome] {
            const auto cpu = [] {
                timespec now{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
                return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
            };
            const double before = cpu();
            const DWORD result = wait();
            outcome->set_value({result, std::chrono::steady_clock::now(), cpu() - before});
        },
        sleepers);
    threads[0].detach();  // the wait's own limit ends it
    return future;
}

double secondsSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// A wait for all of a named mutex and an event: the mutex's owner, another process, is killed while the wait sleeps.
// The mutex is then free to take, as abandoned, and the wait sleeps on for the event without spinning: it times out, or
// takes both once the event is set.
TEST_F(CrossProcess, AWaitForAllSleepsOnWhatItLacksOnceItsMutexIsAbandoned) {
    for (const bool eventSet : {false, true}) {
        SCOPED_TRACE(eventSet ? "the event set 3 s after the kill" : "the event never set");
        PeerProcess owner({"hold-mutex", "Abandoned"});
        ASSERT_TRUE(owner.waitReady());
        HANDLE handles[] = {OpenMutexW(SYNCHRONIZE, FALSE, u"Abandoned"), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        Sleepers sleepers;
        auto outcome = waitInThread(
            [&handles, eventSet] { return WaitForMultipleObjects(2, handles, TRUE, eventSet ? INFINITE : 5000); },
            sleepers);
        ASSERT_TRUE(testsupport::allAsleepOnFutex(sleepers));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        owner.kill();
        if (eventSet) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            SetEvent(handles[1]);
        }
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const WaitOutcome waited = outcome.get();
        EXPECT_EQ(waited.result, eventSet ? WAIT_ABANDONED_0 : WAIT_TIMEOUT);
        EXPECT_LT(waited.cpuSeconds, 0.5) << "the wait spun";
        for (HANDLE h : handles) CloseHandle(h);
    }
}

// A mutex follows its owning thread, whatever the PID namespaces of owner and waiter: it is abandoned to the wait
// promptly once that thread ends, killed or gone through its process's exec (its own or another thread's), and a
// living owner is taken neither for dead nor for the waiting thread itself.
TEST_F(CrossProcess, AMutexFollowsItsOwningThreadThroughExecAndPidNamespaces) {
    enum class Owner {
        ThreadOfAnExec,   // a second thread of a peer whose main thread execs
        MainThreadExecs,  // a peer's main thread, which execs
        PidOneKilled,     // the first process of a PID namespace, killed
        PidOneLives,      // the first process of a PID namespace
        ThisProcess,      // a thread of the test
    };
    struct Case {
        const char* what;
        Owner owner;
        bool waiterIsPidOne;  // the waiter is the first process of a PID namespace of its own, else a thread here
    };
    const Case cases[] = {
        {"a thread whose process's main thread execs", Owner::ThreadOfAnExec, false},
        {"a main thread that execs", Owner::MainThreadExecs, false},
        {"the first process of a PID namespace, killed", Owner::PidOneKilled, false},
        {"the first process of a PID namespace, living", Owner::PidOneLives, false},
        {"a thread here, the waiter the first process of a PID namespace", Owner::ThisProcess, true},
        {"the first processes of two PID namespaces", Owner::PidOneLives, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE trigger = CreateEventW(nullptr, TRUE, FALSE, u"Exec now");
        HANDLE mutex = CreateMutexW(nullptr, c.owner == Owner::ThisProcess, u"Followed");
        std::optional<PeerProcess> owner;
        if (c.owner == Owner::ThreadOfAnExec || c.owner == Owner::MainThreadExecs)
            owner.emplace(std::vector<std::string>{"own-then-exec", "Followed", "Exec now",
                                                   c.owner == Owner::ThreadOfAnExec ? "thread" : "main"});
        else if (c.owner != Owner::ThisProcess)
            owner.emplace(std::vector<std::string>{"take-mutex", "Followed"}, true);
        if (owner) ASSERT_TRUE(owner->waitFor(c.owner == Owner::PidOneLives || c.owner == Owner::PidOneKilled ? "taken"
                                                                                                              : "ready"));
        const bool ends = c.owner != Owner::PidOneLives && c.owner != Owner::ThisProcess;
        if (c.waiterIsPidOne) {
            PeerProcess waiter({"wait-any", "3000", "plain", "Followed"}, true);
            EXPECT_EQ(waiter.exitCode(15000), 100) << "a living owner's mutex was taken";
        } else {
            Sleepers sleepers;
            auto outcome = waitInThread([mutex, ends] { return WaitForSingleObject(mutex, ends ? 30000 : 3000); },
                                        sleepers);
            ASSERT_TRUE(testsupport::allAsleepOnFutex(sleepers));
            const auto endedAt = std::chrono::steady_clock::now();
            if (c.owner == Owner::PidOneKilled) owner->kill();
            else if (ends) SetEvent(trigger);
            ASSERT_EQ(outcome.wait_for(std::chrono::seconds(45)), std::future_status::ready);
            const WaitOutcome waited = outcome.get();
            EXPECT_EQ(waited.result, ends ? WAIT_ABANDONED_0 : WAIT_TIMEOUT);
            if (ends) EXPECT_LT(secondsSince(endedAt, waited.ended), 10) << "abandoned only at the wait's time-out";
        }
        // A living owner owns it alone: here, it releases it; elsewhere, its end leaves it abandoned.
        if (c.owner == Owner::ThisProcess) EXPECT_TRUE(ReleaseMutex(mutex)) << "the owner no longer owns it";
        if (c.owner == Owner::PidOneLives) owner->kill();
        if (!ends) EXPECT_EQ(WaitForSingleObject(mutex, 10000), c.owner == Owner::ThisProcess ? WAIT_OBJECT_0
                                                                                            : WAIT_ABANDONED_0);
        ReleaseMutex(mutex);
        for (HANDLE h : {mutex, trigger}) CloseHandle(h);
    }
}

// A wait that has read the owner of its mutex and is about to sleep on it: meanwhile the owner, which lives on,
// releases the mutex to another process's wait, which is killed 3 s later. The wait takes the mutex, abandoned, as that
// second owner dies.
TEST_F(CrossProcess, AWaitSleepsOnTheOwnerItReadOrSeesTheMutexChangeHands) {
    HANDLE trigger = CreateEventW(nullptr, TRUE, FALSE, u"Release now");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Changing hands");
    PeerProcess first({"release-mutex-and-live", "Changing hands", "Release now"});
    ASSERT_TRUE(first.waitFor("owned"));
    PeerProcess next({"take-mutex", "Changing hands"});
    ASSERT_TRUE(testsupport::allAsleepOnFutex(threadsOf(next.pid())));
    std::atomic<DWORD> result{WAIT_FAILED};
    HeldThread wait(win::sync::Step::WaiterSleeping, [&] { result = WaitForSingleObject(mutex, 30000); });
    ASSERT_TRUE(wait.held());
    SetEvent(trigger);
    ASSERT_TRUE(first.waitFor("released"));
    ASSERT_TRUE(next.waitFor("taken"));
    wait.letGo();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto killedAt = std::chrono::steady_clock::now();
    next.kill();
    ASSERT_TRUE(wait.endedWithin(45));
    EXPECT_EQ(result, WAIT_ABANDONED_0);
    EXPECT_LT(secondsSince(killedAt, std::chrono::steady_clock::now()), 10) << "abandoned only at the wait's time-out";
    ReleaseMutex(mutex);
    for (HANDLE h : {mutex, trigger}) CloseHandle(h);
}

// The relay threads that watch mutexes' owners for polling waits take none of the process's signals: a signal that every
// thread of the application blocks stays for the thread that waits for it.
TEST_F(CrossProcess, ARelayTakesNoSignalOfTheProcess) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Relayed");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(runPeer({"signal-beside-relay", "Relayed"}), 0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// Polling waits for a mutex another process owns sleep however many they are: the relay threads of the process sleep
// on the owner's word for them all, and at the owner's death the mutex goes to each in turn.
TEST_F(CrossProcess, ManyPollingWaitsForOwnedMutexesSleep) {
    constexpr int kWaits = 200;  // more words than one relay thread sleeps on
    PeerProcess owner({"hold-mutex", "Polled"});
    ASSERT_TRUE(owner.waitReady());
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"Polled");
    ASSERT_NE(mutex, nullptr);
    std::atomic<int> abandoned{0}, taken{0};
    Sleepers sleepers;
    auto waits = testsupport::startThreads(
        kWaits,
        [&] {
            const DWORD result = MsgWaitForMultipleObjects(1, &mutex, FALSE, 60000, QS_ALLINPUT);
            if (result == WAIT_ABANDONED_0) ++abandoned;
            if (result == WAIT_ABANDONED_0 || result == WAIT_OBJECT_0) {
                ++taken;
                ReleaseMutex(mutex);
            }
        },
        sleepers);
    ASSERT_TRUE(testsupport::allAsleepIn(sleepers, "poll"));
    const auto switches = [] {
        long all = 0;
        for (const auto& thread : threadsOf(getpid())) all += std::max(voluntarySwitches(thread), 0L);
        return all;
    };
    const long before = switches();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(switches() - before, 40) << "polling waits kept looking";
    owner.kill();
    for (auto& wait : waits) wait.join();
    EXPECT_EQ(taken, kWaits);
    EXPECT_EQ(abandoned, 1);
    CloseHandle(mutex);
}

TEST_F(CrossProcess, SemaphoreReleasedByAnotherProcess) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, u"Slots");
    ASSERT_EQ(runPeer({"release-semaphore", "Slots", "3"}), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);
}

TEST_F(CrossProcess, SharedMemoryIsSeenByBothProcesses) {
    const char16_t* name = u"Global\\{0E5A1C2B-7F3D-4A9E-8C61-2B4D9F0A7E13}";
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name);
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(runPeer({"write-mapping", "Global\\{0E5A1C2B-7F3D-4A9E-8C61-2B4D9F0A7E13}", "from peer"}), 0);
    EXPECT_STREQ(view, "from peer");
    UnmapViewOfFile(view);
    CloseHandle(mapping);
}

}  // namespace
