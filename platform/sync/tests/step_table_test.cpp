// Every named step of the hand-off of sets (sync_steps.h), with the party that reaches it stopped for 2 s or killed.
// After each case: every set or release is with one wait or with its object (the killed party's own counted), none is
// given twice, every wait ends within its time-out and the stated bounds, a new wait is served by a new set, no slot
// is lost, and nothing hangs.
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "held_thread.h"
#include "peer_process.h"
#include "peer_waits.h"
#include "step_parties.h"
#include "testsupport/futex_sleepers.h"
#include "testsupport/process_files.h"
#include "testsupport/scoped_machine_root.h"
#include "missed_wake_watch.h"
#include "wait_slots.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

using win::sync::Step;
using Clock = std::chrono::steady_clock;

enum class Kind { Event, Semaphore, Mutex };
enum class Place { Threads, NamedThreads, Processes };  // Processes: the party held is a peer process
enum class Action { Stop, Kill };

struct Row {
    Step step;
    Shape shape;  // the wait: for the set object alone, or for any or all of it and the other
    Kind set;     // an auto-reset event or a semaphore, set or released once
    Kind other;   // a wait for any: never set; a wait for all: there to take
    Place place;
    SleepIn sleep;
};

// The steps of a taker or of the waiting thread hold the wait; the others hold the set.
bool holdsTheWait(Step step) {
    switch (step) {
    case Step::TakerMarkedDead:
    case Step::TakerLocked:
    case Step::TakerWaiting:
    case Step::WaiterEnded:
    case Step::WaiterFreed: return true;
    default: return false;
    }
}

// A set that dies there has made no claim: its set is not made.
bool comesBeforeTheClaim(Step step) { return step == Step::SetterDispatching || step == Step::SetterSetAside; }

// Only the combinations that mean something at each step.
const Row kRows[] = {
    // A taker: the set made while it is held goes to the object or to another wait.
    {Step::TakerMarkedDead, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::TakerMarkedDead, Shape::All, Kind::Semaphore, Kind::Event, Place::NamedThreads, SleepIn::Futex},
    {Step::TakerLocked, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Poll},
    {Step::TakerLocked, Shape::Any, Kind::Semaphore, Kind::Event, Place::Threads, SleepIn::Futex},
    {Step::TakerLocked, Shape::All, Kind::Event, Kind::Mutex, Place::Processes, SleepIn::Futex},
    {Step::TakerWaiting, Shape::Single, Kind::Semaphore, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::TakerWaiting, Shape::Any, Kind::Event, Kind::Event, Place::NamedThreads, SleepIn::Poll},
    {Step::TakerWaiting, Shape::All, Kind::Event, Kind::Semaphore, Place::Threads, SleepIn::Futex},
    // The waiting thread: ended by its time-out (a wait for all: claimed by itself once the other is released).
    {Step::WaiterEnded, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::WaiterEnded, Shape::Any, Kind::Semaphore, Kind::Event, Place::Processes, SleepIn::Poll},
    {Step::WaiterEnded, Shape::All, Kind::Event, Kind::Mutex, Place::Processes, SleepIn::Futex},
    {Step::WaiterEnded, Shape::All, Kind::Event, Kind::Mutex, Place::Threads, SleepIn::Futex},
    {Step::WaiterFreed, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::WaiterFreed, Shape::Any, Kind::Event, Kind::Semaphore, Place::Processes, SleepIn::Poll},
    {Step::WaiterFreed, Shape::All, Kind::Semaphore, Kind::Event, Place::NamedThreads, SleepIn::Futex},
    // A set giving a wait for all objects, before its claim: nothing is taken unless the wait gets it all.
    {Step::SetterDispatching, Shape::All, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::SetterDispatching, Shape::All, Kind::Event, Kind::Mutex, Place::Threads, SleepIn::Futex},
    {Step::SetterSetAside, Shape::All, Kind::Event, Kind::Semaphore, Place::Processes, SleepIn::Futex},
    {Step::SetterSetAside, Shape::All, Kind::Event, Kind::Mutex, Place::Processes, SleepIn::Futex},
    {Step::SetterSetAside, Shape::All, Kind::Semaphore, Kind::Event, Place::NamedThreads, SleepIn::Futex},
    // A set, from its claim on: the wait is served, once.
    {Step::SetterClaimed, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::SetterClaimed, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Poll},
    {Step::SetterClaimed, Shape::Any, Kind::Semaphore, Kind::Event, Place::Threads, SleepIn::Futex},
    {Step::SetterClaimed, Shape::All, Kind::Event, Kind::Semaphore, Place::Processes, SleepIn::Futex},
    {Step::SetterClaimed, Shape::All, Kind::Event, Kind::Mutex, Place::Processes, SleepIn::Futex},
    {Step::SetterChecked, Shape::Single, Kind::Semaphore, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::SetterChecked, Shape::Any, Kind::Event, Kind::Semaphore, Place::Processes, SleepIn::Poll},
    {Step::SetterChecked, Shape::Any, Kind::Event, Kind::Event, Place::NamedThreads, SleepIn::Poll},
    {Step::SetterChecked, Shape::All, Kind::Event, Kind::Semaphore, Place::Threads, SleepIn::Futex},
    {Step::SetterWoken, Shape::Single, Kind::Event, Kind::Event, Place::Threads, SleepIn::Poll},
    {Step::SetterWoken, Shape::All, Kind::Event, Kind::Mutex, Place::Processes, SleepIn::Futex},
    {Step::SetterWoken, Shape::All, Kind::Semaphore, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::SetterTook, Shape::All, Kind::Event, Kind::Semaphore, Place::Processes, SleepIn::Futex},
    {Step::SetterTook, Shape::All, Kind::Event, Kind::Mutex, Place::Processes, SleepIn::Futex},
    {Step::SetterTook, Shape::All, Kind::Event, Kind::Event, Place::Threads, SleepIn::Futex},
    {Step::SetterUnlocked, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::SetterUnlocked, Shape::Any, Kind::Semaphore, Kind::Event, Place::NamedThreads, SleepIn::Futex},
};

constexpr auto kHold = std::chrono::seconds(2);
constexpr DWORD kServedWaitMs = 60000;  // a wait that the case's set serves
constexpr DWORD kShortWaitMs = 1500;    // a wait that may well time out
constexpr int kSlackSeconds = 15;       // beyond a wait's limit and the hold, for a busy machine
// A wait served by a set that stopped or died is served within this once the set goes on or is dead: by the set, the
// kernel or the next holder of the object's lock, before any look for missed wakes (missed_wake_watch.h).
constexpr int kPromptSeconds = win::sync::kWatchMs / 1000 - 2;

std::string describe(const Row& row, Action action) {
    static const char* const kinds[] = {"event", "semaphore", "mutex"};
    static const char* const shapes[] = {"alone", "any", "all"};
    static const char* const places[] = {"threads", "named threads", "processes"};
    return std::string(stepName(row.step)) + ", " + (action == Action::Stop ? "stopped" : "killed") + ", set " +
           kinds[static_cast<int>(row.set)] + " " + shapes[static_cast<int>(row.shape)] +
           (row.shape == Shape::Single ? "" : std::string(" with ") + kinds[static_cast<int>(row.other)]) + ", " +
           places[static_cast<int>(row.place)] + (row.sleep == SleepIn::Poll ? ", in poll" : ", on futexes");
}

// The process has stopped (SIGSTOP).
bool isStopped(pid_t pid) {
    const std::string stat = testsupport::readProcessFile(pid, "stat");
    const size_t nameEnd = stat.rfind(')');  // the command name may hold anything
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] == 'T';
}

DWORD resultOfExitCode(int code) {
    if (code == 100) return WAIT_TIMEOUT;
    return code >= 0 && code < static_cast<int>(MAXIMUM_WAIT_OBJECTS) ? WAIT_OBJECT_0 + code : WAIT_FAILED;
}

// A party of a case: a wait or a set, in a thread of this process or in a peer process, held at the case's step when
// it is the party held.
class Party {
public:
    virtual ~Party() = default;
    virtual bool reachedItsStep() = 0;
    virtual void goOn() = 0;  // a stopped party goes on
    // A wait's result once it ended within `seconds`; none when it did not, or was killed.
    virtual std::optional<DWORD> result(int seconds) = 0;
    virtual Sleepers threads() = 0;
};

class ThreadParty : public Party {
public:
    ThreadParty(std::optional<Step> held, const std::function<DWORD()>& work)
        : thread_(held, [this, work] { result_ = work(); }) {}
    bool reachedItsStep() override { return thread_.held(); }
    void goOn() override { thread_.letGo(); }
    std::optional<DWORD> result(int seconds) override {
        if (!thread_.endedWithin(seconds)) return std::nullopt;
        return result_.load();
    }
    Sleepers threads() override { return {thread_.ids()}; }

private:
    std::atomic<DWORD> result_{WAIT_FAILED};
    HeldThread thread_;
};

class PeerParty : public Party {
public:
    explicit PeerParty(std::vector<std::string> arguments) : peer_(std::move(arguments)) {}
    bool reachedItsStep() override { return peer_.waitFor("paused"); }
    // Once it has stopped itself.
    void goOn() override {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!isStopped(peer_.pid()) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(peer_.pid(), SIGCONT);
    }
    std::optional<DWORD> result(int seconds) override {
        const int code = peer_.exitCode(seconds * 1000);
        if (code < 0) return std::nullopt;
        return resultOfExitCode(code);
    }
    Sleepers threads() override { return threadsOf(peer_.pid()); }

private:
    PeerProcess peer_;
};

HANDLE makeObject(Kind kind, const std::string& name, bool available, bool owned) {
    const std::u16string wide = win::toUtf16(name);
    const char16_t* named = name.empty() ? nullptr : wide.c_str();
    switch (kind) {
    case Kind::Event: return CreateEventW(nullptr, FALSE, available, named);
    case Kind::Semaphore: return CreateSemaphoreW(nullptr, available ? 1 : 0, 10, named);
    case Kind::Mutex: return CreateMutexW(nullptr, owned, named);
    }
    return nullptr;
}

// The units the object holds now, taken.
int takeWhatIsLeft(HANDLE object) {
    int left = 0;
    while (left < 10 && WaitForSingleObject(object, 0) == WAIT_OBJECT_0) ++left;
    return left;
}

// The dead wait a taker comes across first: a waiting peer killed.
void leaveADeadSlot(const std::string& prefix) {
    HANDLE nothing = CreateEventW(nullptr, FALSE, FALSE, win::toUtf16(prefix + "Nothing").c_str());
    PeerProcess doomed({"wait-any", "60000", "plain", prefix + "Nothing"});
    ASSERT_TRUE(testsupport::allAsleepOnFutex(threadsOf(doomed.pid())));
    doomed.kill();
    CloseHandle(nothing);
}

class StepTable : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;

    uint32_t slotsInUse() {
        HANDLE anchor = CreateEventW(nullptr, TRUE, FALSE, u"Step.Anchor");  // holds the machine's table
        const uint32_t inUse = win::sync::processWaitTable()->slotsInUse() +
                               win::sync::machineWaitTable(win::machineRoot() / "objects")->slotsInUse();
        CloseHandle(anchor);
        return inUse;
    }

    void runCase(const Row& row, Action action, int number);
};

void StepTable::runCase(const Row& row, Action action, int number) {
    SCOPED_TRACE(describe(row, action));
    const bool named = row.place != Place::Threads;
    const std::string prefix = named ? "Step" + std::to_string(number) + "." : "";
    const bool waitHeld = holdsTheWait(row.step);
    const bool claimsItself = row.step == Step::WaiterEnded && row.shape == Shape::All;
    const bool timesOut = row.step == Step::WaiterEnded && !claimsItself;
    const bool setsBeforeTheStep = row.step == Step::WaiterFreed || claimsItself;
    const std::optional<Step> step = row.step;

    if (row.step == Step::TakerMarkedDead) leaveADeadSlot(prefix);
    HANDLE set = makeObject(row.set, named ? prefix + "Set" : "", false, false);
    HANDLE other = makeObject(row.other, named ? prefix + "Other" : "", row.shape == Shape::All, claimsItself);
    const std::vector<HANDLE> handles{set, other};
    std::vector<std::string> names{"party", std::string(stepName(row.step)), action == Action::Kill ? "kill" : "stop"};

    // The wait, asleep before anything is set unless it reaches its step on its own.
    const DWORD waitMs = !waitHeld ? kServedWaitMs : timesOut ? 300 : 2 * kShortWaitMs;
    std::unique_ptr<Party> wait;
    if (waitHeld && row.place == Place::Processes) {
        static const char* const shapes[] = {"single", "any", "all"};
        names.insert(names.end(), {"wait", std::to_string(waitMs), shapes[static_cast<int>(row.shape)],
                                   row.sleep == SleepIn::Poll ? "poll" : "futex", prefix + "Set", prefix + "Other"});
        wait = std::make_unique<PeerParty>(names);
    } else {
        wait = std::make_unique<ThreadParty>(waitHeld ? step : std::nullopt, [&row, handles, waitMs] {
            return waitAsParty(row.shape, row.sleep, handles, waitMs);
        });
    }
    if (!waitHeld || setsBeforeTheStep)
        ASSERT_TRUE(testsupport::allAsleepIn(wait->threads(), row.sleep == SleepIn::Poll ? "poll" : "futex"));

    int sets = 0;  // units of the set object made
    std::unique_ptr<Party> setter;
    if (!waitHeld && row.place == Place::Processes) {
        names.insert(names.end(), {"set", prefix + "Set"});
        setter = std::make_unique<PeerParty>(names);
    } else if (!waitHeld) {
        setter = std::make_unique<ThreadParty>(step, [set] { return setAsParty(set) ? WAIT_OBJECT_0 : WAIT_FAILED; });
    } else if (setsBeforeTheStep) {
        ASSERT_TRUE(setAsParty(set));
        ++sets;
        if (claimsItself) ASSERT_TRUE(ReleaseMutex(other));
    }
    Party& held = waitHeld ? *wait : *setter;
    ASSERT_TRUE(held.reachedItsStep()) << "the party never reached its step";
    const auto heldAt = Clock::now();
    const bool setterKilledBeforeItsClaim = !waitHeld && action == Action::Kill && comesBeforeTheClaim(row.step);
    if (!waitHeld && !setterKilledBeforeItsClaim) ++sets;

    // Meanwhile a second wait for the set object alone, and a set of it when the wait held has not been served. A wait
    // on futexes whose setter was killed is served by the kernel: nothing touches the object before it is.
    const bool servedByTheKernel = !waitHeld && action == Action::Kill && row.sleep == SleepIn::Futex;
    std::optional<ThreadParty> second;
    const auto startSecond = [&] {
        second.emplace(std::nullopt, [set] { return WaitForSingleObject(set, kShortWaitMs); });
    };
    if (!servedByTheKernel) startSecond();
    if (waitHeld && !setsBeforeTheStep) {
        ASSERT_TRUE(setAsParty(set));
        ++sets;
    }
    if (action == Action::Stop) {
        std::this_thread::sleep_until(heldAt + kHold);
        held.goOn();
    }
    if (setterKilledBeforeItsClaim) {
        ASSERT_TRUE(setAsParty(set));
        ++sets;
    }

    const bool waitKilled = waitHeld && action == Action::Kill;
    std::optional<DWORD> waited = wait->result(waitHeld ? static_cast<int>(waitMs / 1000) + 2 + kSlackSeconds
                                                        : kPromptSeconds);
    if (!waitHeld && !waited) {
        ADD_FAILURE() << "the wait was not served within " << kPromptSeconds << " s";
        waited = wait->result(static_cast<int>(waitMs / 1000) + kSlackSeconds);
    }
    if (waitKilled) {
        EXPECT_FALSE(waited) << "the killed wait returned";
    } else {
        ASSERT_TRUE(waited) << "the wait did not end within its time-out";
        if (!waitHeld || setsBeforeTheStep) EXPECT_EQ(*waited, WAIT_OBJECT_0) << "the wait was not served";
        else if (timesOut) EXPECT_EQ(*waited, WAIT_TIMEOUT);
        else EXPECT_TRUE(*waited == WAIT_OBJECT_0 || *waited == WAIT_TIMEOUT) << *waited;
    }
    if (setter) EXPECT_EQ(setter->result(kSlackSeconds), action == Action::Kill ? std::nullopt
                                                                                : std::optional<DWORD>(WAIT_OBJECT_0));
    if (servedByTheKernel) startSecond();
    const std::optional<DWORD> secondWaited = second->result(static_cast<int>(kShortWaitMs / 1000) + 2 + kSlackSeconds);
    ASSERT_TRUE(secondWaited) << "the second wait did not end within its time-out and the hold";

    // Every unit made is with one wait or with the object.
    const bool waitServed = waited == WAIT_OBJECT_0;
    const int found = (waitServed ? 1 : 0) + (secondWaited == WAIT_OBJECT_0 ? 1 : 0) + takeWhatIsLeft(set);
    if (waitKilled) EXPECT_TRUE(found == sets || found == sets - 1) << found << " of " << sets;
    else EXPECT_EQ(found, sets) << "units found, of the units made";
    // The other object of a wait for all went with the set object, or stayed.
    if (row.shape == Shape::All) {
        if (row.other == Kind::Mutex) {  // released by a wait that took it
            const DWORD free = WaitForSingleObject(other, 0);
            EXPECT_TRUE(free == WAIT_OBJECT_0 || (waitKilled && free == WAIT_ABANDONED_0)) << free;
            ReleaseMutex(other);
        } else {
            EXPECT_EQ(takeWhatIsLeft(other), waitServed ? 0 : 1) << "the other object of the wait for all";
        }
    }

    // A new wait is served by a new set, and no slot stays taken.
    ThreadParty probe(std::nullopt, [set] { return WaitForSingleObject(set, 10000); });
    ASSERT_TRUE(testsupport::allAsleepOnFutex(probe.threads()));
    setAsParty(set);
    EXPECT_EQ(probe.result(10 + kSlackSeconds), WAIT_OBJECT_0);
    EXPECT_EQ(takeWhatIsLeft(set), 0);
    EXPECT_EQ(slotsInUse(), 0u) << "a slot stays taken";
    for (HANDLE object : handles) CloseHandle(object);
}

TEST_F(StepTable, NoStepWhereAPartyStopsOrDiesLosesDoublesOrBlocks) {
    int number = 0;
    for (const Row& row : kRows)
        for (const Action action : {Action::Stop, Action::Kill}) {
            if (action == Action::Kill && row.place != Place::Processes) continue;  // a thread is not killed alone
            runCase(row, action, number++);
            if (HasFatalFailure()) return;
        }
}

}  // namespace
