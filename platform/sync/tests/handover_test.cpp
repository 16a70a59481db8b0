// Sets handed to sleeping waits, in threads of this process: whatever their number, whatever befalls the setter
// between its claim and its wake, and for waits for all objects.
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "handover_cases.h"
#include "held_thread.h"
#include "missed_wake_watch.h"
#include "pulse_rounds.h"
#include "testsupport/futex_sleepers.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

class HandOver : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;
};

HANDLE autoResetEvent(bool named, const std::string& name) {
    return CreateEventW(nullptr, FALSE, FALSE, named ? win::toUtf16(name).c_str() : nullptr);
}

int openDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<int>(std::distance(begin(fds), end(fds)));
}

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// More waits asleep on auto-reset events than any fixed queue or table would hold: each set made while they sleep
// releases one of them, and no event is left set.
TEST_F(HandOver, EverySetReachesAWaitWhateverTheirNumber) {
    struct Case {
        bool named;
        int waits;
        int events;
    };
    for (const Case& c : {Case{false, 100, 1}, Case{true, 100, 1}, Case{true, 300, 3}}) {
        SCOPED_TRACE(std::to_string(c.waits) + (c.named ? " named" : " unnamed") + " waits on " +
                     std::to_string(c.events));
        std::vector<HANDLE> events;
        for (int i = 0; i < c.events; ++i) events.push_back(autoResetEvent(c.named, "Many." + std::to_string(i)));
        std::atomic<int> started{0}, satisfied{0};
        Sleepers sleepers;
        auto threads = testsupport::startThreads(
            c.waits,
            [&] {
                HANDLE event = events[static_cast<size_t>(started++ % c.events)];
                if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++satisfied;
            },
            sleepers);
        ASSERT_TRUE(testsupport::allAsleepOnFutex(sleepers));
        for (int i = 0; i < c.waits; ++i) SetEvent(events[static_cast<size_t>(i % c.events)]);
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(satisfied, c.waits);
        for (HANDLE event : events) {
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "an event was left set";
            CloseHandle(event);
        }
    }
}

// The setter is held after its claim, before its wake (the event's lock held): the claimed wait is served all the
// same, by its own look at its slot or at once by a set of another of its objects, which then stays set.
TEST_F(HandOver, AClaimedWaitIsServedThoughItsSetterStopsBeforeTheWake) {
    for (const bool named : {true, false})
        for (const bool otherSet : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (otherSet ? ", then a set of the other" : ""));
            HANDLE event = autoResetEvent(named, "Held"), other = autoResetEvent(named, "Other");
            LongWait wait({{event, ""}, {other, ""}});
            ASSERT_TRUE(testsupport::allAsleepOnFutex(wait.sleeper()));
            HeldThread setter(win::sync::Step::SetterChecked, [event] { SetEvent(event); });
            ASSERT_TRUE(setter.held());
            if (otherSet) SetEvent(other);
            EXPECT_EQ(wait.resultWithin(15), WAIT_OBJECT_0) << "the wait was not served before its own time limit";
            EXPECT_EQ(WaitForSingleObject(other, 0), otherSet ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
            setter.letGo();
            EXPECT_TRUE(setter.endedWithin(10));
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
            for (HANDLE h : {event, other}) CloseHandle(h);
        }
}

// A mutex owned by another thread of this process until the test ends.
class MutexOwnedByAnotherThread {
public:
    explicit MutexOwnedByAnotherThread(const char16_t* name) {
        owner_ = std::thread([this, name] {
            std::unique_lock lock(mutex_);
            handle_ = CreateMutexW(nullptr, TRUE, name);
            changed_.notify_all();
            changed_.wait(lock, [this] { return ended_; });
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return handle_ != nullptr; });
    }
    ~MutexOwnedByAnotherThread() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        owner_.join();
        CloseHandle(handle_);
    }
    HANDLE handle() const { return handle_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    HANDLE handle_ = nullptr;
    bool ended_ = false;
    std::thread owner_;
};

// The setter is held after its claim, before its wake, and the claimed wait is not its process's watch (the first wait
// to sleep): the watch wakes it, whatever the process's other waits do meanwhile, and whichever of them watches.
TEST_F(HandOver, AClaimedWaitIsServedByItsProcesssWatch) {
    enum class Meanwhile {
        FirstSleepsOn,            // the first wait sleeps on: it watches
        FirstEndedBefore,         // the first wait was set before the claim, another sleeping: the watch is handed on
        FirstEndedForAMutexWait,  // the same, the other waiting for a mutex another thread owns, or an event
        FirstSetAfter,            // the first wait is set after the claim, the claimed wait the only other one
        FirstTimesOutAfter,       // the first wait's time runs out after the claim, the same
    };
    // Those two claims come once the watch has looked, so that no look is due when its wait ends.
    constexpr auto kPastTheFirstLook = std::chrono::milliseconds(win::sync::kWatchMs + 1000);
    static const char* const names[] = {"the first wait sleeps on", "the watch handed on before the claim",
                                        "the watch handed to a wait for an owned mutex",
                                        "the first wait set after the claim",
                                        "the first wait timed out after the claim"};
    for (const bool named : {true, false})
        for (const Meanwhile meanwhile : {Meanwhile::FirstSleepsOn, Meanwhile::FirstEndedBefore,
                                          Meanwhile::FirstEndedForAMutexWait, Meanwhile::FirstSetAfter,
                                          Meanwhile::FirstTimesOutAfter}) {
            SCOPED_TRACE(std::string(named ? "named, " : "unnamed, ") + names[static_cast<int>(meanwhile)]);
            const bool endedBefore =
                meanwhile == Meanwhile::FirstEndedBefore || meanwhile == Meanwhile::FirstEndedForAMutexWait;
            HANDLE event = autoResetEvent(named, "Held"), first = autoResetEvent(named, "First"),
                   other = autoResetEvent(named, "Other");
            MutexOwnedByAnotherThread owned(named ? u"Owned" : nullptr);
            const bool endsAfter = meanwhile == Meanwhile::FirstSetAfter || meanwhile == Meanwhile::FirstTimesOutAfter;
            LongWait firstWait({{first, ""}}, meanwhile == Meanwhile::FirstTimesOutAfter ? win::sync::kWatchMs + 3000
                                                                                          : 60000);
            ASSERT_TRUE(testsupport::allAsleepOnFutex(firstWait.sleeper()));
            std::vector<Waited> othersObjects{{other, ""}};
            if (meanwhile == Meanwhile::FirstEndedForAMutexWait)
                othersObjects.insert(othersObjects.begin(), {owned.handle(), ""});
            std::optional<LongWait> otherWait;
            if (endedBefore) {
                otherWait.emplace(othersObjects);
                ASSERT_TRUE(testsupport::allAsleepOnFutex(otherWait->sleeper()));
            }
            LongWait wait({{event, ""}});
            ASSERT_TRUE(testsupport::allAsleepOnFutex(wait.sleeper()));
            if (endedBefore) {
                SetEvent(first);
                EXPECT_EQ(firstWait.resultWithin(10), WAIT_OBJECT_0);
                ASSERT_TRUE(testsupport::allAsleepOnFutex(otherWait->sleeper()));
            }
            if (endsAfter) std::this_thread::sleep_for(kPastTheFirstLook);
            HeldThread setter(win::sync::Step::SetterChecked, [event] { SetEvent(event); });
            ASSERT_TRUE(setter.held());
            if (meanwhile == Meanwhile::FirstSetAfter) SetEvent(first);
            EXPECT_EQ(wait.resultWithin(2 * win::sync::kWatchMs / 1000 + 5), WAIT_OBJECT_0)
                << "the watch did not wake the claimed wait";
            setter.letGo();
            if (meanwhile == Meanwhile::FirstSleepsOn) SetEvent(first);
            EXPECT_TRUE(firstWait.resultWithin(10)) << "the first wait did not end";
            if (otherWait) {
                SetEvent(other);
                EXPECT_EQ(otherWait->resultWithin(10), othersObjects.size() - 1 + WAIT_OBJECT_0);
            }
            for (HANDLE h : {event, first, other}) CloseHandle(h);
        }
}

// The watch's own wait ends (its time runs out) and hands the watch on; a set claims the process's other sleeping wait
// while the ending wait is between its rouse and its last look, and is held before its wake: the claimed wait is served
// by that look or by the wait roused to watch.
TEST_F(HandOver, AClaimMadeWhileTheWatchIsHandedOnIsServed) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        HANDLE first = autoResetEvent(named, "First"), held = autoResetEvent(named, "Held");
        HeldThread watch(win::sync::Step::WatchHandingOn, [first] { WaitForSingleObject(first, 3000); });
        ASSERT_TRUE(testsupport::allAsleepOnFutex({watch.ids()}));
        LongWait wait({{held, ""}});
        ASSERT_TRUE(testsupport::allAsleepOnFutex(wait.sleeper()));
        ASSERT_TRUE(watch.held()) << "the watch's wait did not hand the watch on";
        HeldThread setter(win::sync::Step::SetterUnlocked, [held] { SetEvent(held); });
        ASSERT_TRUE(setter.held());
        watch.letGo();
        EXPECT_EQ(wait.resultWithin(2 * win::sync::kWatchMs / 1000 + 5), WAIT_OBJECT_0)
            << "the claimed wait was not served";
        setter.letGo();
        EXPECT_TRUE(setter.endedWithin(10));
        EXPECT_TRUE(watch.endedWithin(10));
        for (HANDLE h : {first, held}) CloseHandle(h);
    }
}

// The watch's own wait ends and rouses the process's other sleeping wait to take the watch while that wait is about to
// sleep, past its look for a vacant watch: it sleeps no longer than the rouse, takes the watch, and serves a claim made
// after the hand-on on a third wait, whose setter is held before its wake.
TEST_F(HandOver, AWaitRousedAsItGoesToSleepTakesTheWatch) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        HANDLE first = autoResetEvent(named, "First"), second = autoResetEvent(named, "Second"),
               third = autoResetEvent(named, "Third");
        LongWait watch({{first, ""}}, 3000);
        ASSERT_TRUE(testsupport::allAsleepOnFutex(watch.sleeper()));
        HeldThread roused(win::sync::Step::WaiterSleeping, [second] { WaitForSingleObject(second, 60000); });
        ASSERT_TRUE(roused.held());
        LongWait claimed({{third, ""}});
        ASSERT_TRUE(testsupport::allAsleepOnFutex(claimed.sleeper()));
        EXPECT_EQ(watch.resultWithin(10), WAIT_TIMEOUT);
        HeldThread setter(win::sync::Step::SetterUnlocked, [third] { SetEvent(third); });
        ASSERT_TRUE(setter.held());
        roused.letGo();
        EXPECT_EQ(claimed.resultWithin(2 * win::sync::kWatchMs / 1000 + 5), WAIT_OBJECT_0)
            << "no wait took the watch";
        setter.letGo();
        EXPECT_TRUE(setter.endedWithin(10));
        SetEvent(second);
        EXPECT_TRUE(roused.endedWithin(10));
        for (HANDLE h : {first, second, third}) CloseHandle(h);
    }
}

// A wake held back until the slot serves the thread's next wait, which sleeps in poll: it rings that wait's doorbell
// once, and the wait sleeps on. The first wait is served meanwhile by a set of its other object.
TEST_F(HandOver, ALateRingKeepsNoPollingWaitAwake) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        HANDLE first = autoResetEvent(named, "First"), nudge = autoResetEvent(named, "Nudge"),
               second = autoResetEvent(named, "Second");
        std::atomic<bool> firstDone{false};
        DWORD firstResult = WAIT_FAILED, secondResult = WAIT_FAILED;
        std::chrono::nanoseconds secondCpu{};
        Sleepers sleepers;
        auto threads = testsupport::startThreads(
            1,
            [&] {
                HANDLE both[] = {first, nudge};
                firstResult = MsgWaitForMultipleObjects(2, both, FALSE, 10000, QS_ALLINPUT);
                firstDone = true;
                const auto before = threadCpuTime();
                secondResult = MsgWaitForMultipleObjects(1, &second, FALSE, 2000, QS_ALLINPUT);
                secondCpu = threadCpuTime() - before;
            },
            sleepers);
        ASSERT_TRUE(testsupport::allAsleepIn(sleepers, "poll"));
        HeldThread setter(win::sync::Step::SetterChecked, [first] { SetEvent(first); });
        ASSERT_TRUE(setter.held());
        SetEvent(nudge);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!firstDone && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(testsupport::allAsleepIn(sleepers, "poll"));
        setter.letGo();
        threads[0].join();
        EXPECT_EQ(firstResult, WAIT_OBJECT_0);
        EXPECT_EQ(secondResult, WAIT_TIMEOUT);
        EXPECT_LT(secondCpu, std::chrono::milliseconds(500)) << "the second wait kept waking";
        for (HANDLE event : {first, nudge, second}) CloseHandle(event);
    }
}

// Threads that each sleep in poll once, one after another: the descriptors of their doorbells do not pile up.
TEST_F(HandOver, PollingWaitsOfEndedThreadsLeaveNoDescriptors) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        HANDLE event = autoResetEvent(named, "Polled");
        const int before = openDescriptors();
        for (int i = 0; i < 200; ++i)
            std::thread([event] { MsgWaitForMultipleObjects(1, &event, FALSE, 1, QS_ALLINPUT); }).join();
        EXPECT_LE(openDescriptors() - before, 4);
        CloseHandle(event);
    }
}

// A wait for all of {A, B} polled without sleeping while A is set and B is not never takes A from under another
// wait: that one finds A set every time.
TEST_F(HandOver, AWaitForAllTakesNothingUnlessItTakesAll) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        HANDLE objects[] = {autoResetEvent(named, "A"), autoResetEvent(named, "B")};
        SetEvent(objects[0]);
        std::atomic<bool> stop{false};
        std::atomic<int> tookAll{0};
        std::thread polling([&] {
            while (!stop)
                if (WaitForMultipleObjects(2, objects, TRUE, 0) == WAIT_OBJECT_0) ++tookAll;
        });
        int missed = 0;
        for (int i = 0; i < 20000; ++i) {
            if (WaitForSingleObject(objects[0], 0) == WAIT_OBJECT_0) SetEvent(objects[0]);
            else ++missed;
        }
        stop = true;
        polling.join();
        EXPECT_EQ(missed, 0);
        EXPECT_EQ(tookAll, 0);
        for (HANDLE object : objects) CloseHandle(object);
    }
}

TEST_F(HandOver, AWaitForAllIsServedInItsTurn) {
    expectAWaitForAllIsServedInItsTurn(startWaitInThread, Naming::UnnamedToo);
}

}  // namespace
