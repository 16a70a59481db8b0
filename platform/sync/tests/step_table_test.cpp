// Every named step of the hand-off of sets (sync_steps.h), with the party that reaches it stopped for 2 s or killed;
// a set's process killed at once, or once its wait was served without it and the slot serves a new wait. After each
// case: every set or release is with one wait or with its object (the killed party's own counted), none is given
// twice, every wait ends within its time-out and the stated bounds, a new wait is served by a new set, a wait of a
// process killed in its sleep leaves its slot to the next, no slot is lost, and nothing hangs.
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "step_fixture.h"
#include "step_parties.h"
#include "testsupport/futex_sleepers.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

using win::sync::Step;

enum class Kind { Event, Semaphore, Mutex, ManualEvent };

struct Row {
    Step step;
    Shape shape;  // the wait: for the set object alone, or for any or all of it and the other
    Kind set;     // an auto-reset event or a semaphore, set or released once
    Kind other;   // a wait for any: never set; a wait for all: there to take (a manual-reset event: set meanwhile)
    Place place;
    SleepIn sleep;
};

// The steps of a taker or of the waiting thread hold the wait; the others hold the set.
bool holdsTheWait(Step step) {
    switch (step) {
    case Step::TakerChose:
    case Step::TakerMarkedDead:
    case Step::TakerLocked:
    case Step::TakerWaiting:
    case Step::WaiterEnded:
    case Step::WaiterFreed: return true;
    default: return false;
    }
}

// A set that dies there has made no claim: its set is not made.
bool comesBeforeTheClaim(Step step) {
    return step == Step::SetterDispatching || step == Step::SetterSetAside || step == Step::SetterDequeued;
}

// A set held there has claimed its wait and not woken it.
bool comesBeforeTheWake(Step step) {
    return step == Step::SetterClaimed || step == Step::SetterChecked || step == Step::SetterTook ||
           step == Step::SetterUnlocked;
}

// The ways each row is run: stopped; killed, where the party is a process; killed after the reuse of its slot, for a
// set of the first process of a PID namespace held before its wake.
std::vector<Action> actionsFor(const Row& row) {
    std::vector<Action> actions{Action::Stop};
    if (isProcess(row.place)) actions.push_back(Action::Kill);
    if (row.place == Place::PidOne && comesBeforeTheWake(row.step)) actions.push_back(Action::KillAfterReuse);
    return actions;
}

// Only the combinations that mean something at each step.
const Row kRows[] = {
    // A taker that chose a slot and is held before it locks it: meanwhile a wait of another process takes the slot, is
    // claimed by a set held before its check, and dies with its process. The taker leaves the claim to its setter.
    {Step::TakerChose, Shape::Single, Kind::Event, Kind::Event, Place::NamedThreads, SleepIn::Futex},
    {Step::TakerChose, Shape::Any, Kind::Semaphore, Kind::Event, Place::Processes, SleepIn::Poll},
    // A taker: the set made while it is held goes to the object or to another wait.
    {Step::TakerMarkedDead, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::TakerMarkedDead, Shape::All, Kind::Semaphore, Kind::Event, Place::NamedThreads, SleepIn::Futex},
    {Step::TakerLocked, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Poll},
    {Step::TakerLocked, Shape::Any, Kind::Semaphore, Kind::Event, Place::Threads, SleepIn::Futex},
    {Step::TakerLocked, Shape::All, Kind::Event, Kind::Mutex, Place::Processes, SleepIn::Futex},
    {Step::TakerWaiting, Shape::Single, Kind::Semaphore, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::TakerWaiting, Shape::Any, Kind::Event, Kind::Event, Place::NamedThreads, SleepIn::Poll},
    {Step::TakerWaiting, Shape::All, Kind::Event, Kind::Semaphore, Place::Threads, SleepIn::Futex},
    // The waiting thread: ended by its time-out (a wait for all: claimed by itself once the other, which no set hands
    // over, is set).
    {Step::WaiterEnded, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::WaiterEnded, Shape::Any, Kind::Semaphore, Kind::Event, Place::Processes, SleepIn::Poll},
    {Step::WaiterEnded, Shape::All, Kind::Event, Kind::ManualEvent, Place::Processes, SleepIn::Futex},
    {Step::WaiterEnded, Shape::All, Kind::Event, Kind::ManualEvent, Place::Threads, SleepIn::Futex},
    {Step::WaiterFreed, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::WaiterFreed, Shape::Any, Kind::Event, Kind::Semaphore, Place::Processes, SleepIn::Poll},
    {Step::WaiterFreed, Shape::All, Kind::Semaphore, Kind::Event, Place::NamedThreads, SleepIn::Futex},
    // A set giving a wait for all objects, before its claim: nothing is taken unless the wait gets it all.
    {Step::SetterDispatching, Shape::All, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::SetterDispatching, Shape::All, Kind::Event, Kind::Mutex, Place::Threads, SleepIn::Futex},
    {Step::SetterSetAside, Shape::All, Kind::Event, Kind::Semaphore, Place::Processes, SleepIn::Futex},
    {Step::SetterSetAside, Shape::All, Kind::Event, Kind::Mutex, Place::Processes, SleepIn::Futex},
    {Step::SetterSetAside, Shape::All, Kind::Semaphore, Kind::Event, Place::NamedThreads, SleepIn::Futex},
    // A set that took the wait out of its queues, before its claim: killed, the next holder of the object's lock puts
    // the wait back in its place (rejoin), so that the next set reaches it.
    {Step::SetterDequeued, Shape::Single, Kind::Event, Kind::Event, Place::Processes, SleepIn::Futex},
    {Step::SetterDequeued, Shape::Single, Kind::Semaphore, Kind::Event, Place::Threads, SleepIn::Futex},
    {Step::SetterDequeued, Shape::Any, Kind::Semaphore, Kind::Event, Place::Processes, SleepIn::Poll},
    {Step::SetterDequeued, Shape::All, Kind::Event, Kind::Semaphore, Place::Processes, SleepIn::Futex},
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
    // A set whose thread id is 1 names a slot's word as its robust list's pending operation from its claim to its
    // wake: the kernel that ends it must not read any word of the slot as owned by it.
    {Step::SetterClaimed, Shape::Single, Kind::Semaphore, Kind::Event, Place::PidOne, SleepIn::Futex},
    {Step::SetterChecked, Shape::Any, Kind::Event, Kind::Semaphore, Place::PidOne, SleepIn::Poll},
    {Step::SetterUnlocked, Shape::Single, Kind::Event, Kind::Event, Place::PidOne, SleepIn::Futex},
};

std::string describe(const Row& row, Action action) {
    static const char* const kinds[] = {"event", "semaphore", "mutex", "manual-reset event"};
    static const char* const shapes[] = {"alone", "any", "all"};
    static const char* const places[] = {"threads", "named threads", "processes",
                                         "the first process of a PID namespace"};
    static const char* const actions[] = {"stopped", "killed", "killed after the reuse of its slot"};
    return std::string(stepName(row.step)) + ", " + actions[static_cast<int>(action)] + ", set " +
           kinds[static_cast<int>(row.set)] + " " + shapes[static_cast<int>(row.shape)] +
           (row.shape == Shape::Single ? "" : std::string(" with ") + kinds[static_cast<int>(row.other)]) + ", " +
           places[static_cast<int>(row.place)] + (row.sleep == SleepIn::Poll ? ", in poll" : ", on futexes");
}

// The command line of a peer party held at `step`: a set of the object, or a wait as `row` says for its objects.
std::vector<std::string> setterArguments(Step step, const std::string& prefix) {
    return {"party", std::string(stepName(step)), "hold", "set", prefix + "Set"};
}
std::vector<std::string> waitArguments(const Row& row, DWORD milliseconds, const std::string& prefix) {
    static const char* const shapes[] = {"single", "any", "all"};
    return {"party", std::string(stepName(row.step)), "hold", "wait", std::to_string(milliseconds),
            shapes[static_cast<int>(row.shape)], row.sleep == SleepIn::Poll ? "poll" : "futex", prefix + "Set",
            prefix + "Other"};
}

HANDLE makeObject(Kind kind, const std::string& name, bool available) {
    const std::u16string wide = win::toUtf16(name);
    const char16_t* named = name.empty() ? nullptr : wide.c_str();
    switch (kind) {
    case Kind::Event: return CreateEventW(nullptr, FALSE, available, named);
    case Kind::ManualEvent: return CreateEventW(nullptr, TRUE, available, named);
    case Kind::Semaphore: return CreateSemaphoreW(nullptr, available ? 1 : 0, 10, named);
    case Kind::Mutex: return CreateMutexW(nullptr, !available, named);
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

class StepTable : public StepFixture {
protected:
    void runCase(const Row& row, Action action, int number);
    // A taker held after it chose a slot, which another process's wait takes meanwhile (the rows of TakerChose).
    void runChosenSlotCase(const Row& row, Action action, int number);
    // A set's process stopped before its wake, killed once its wait was served and a new wait sleeps in the slot.
    void runReuseCase(const Row& row, int number);
    // After every case: a new wait is served by a new set of `set`, a wait of a process killed in its sleep leaves its
    // slot to the next wait, and no slot stays taken.
    void expectEverySlotFreeForTheNextWait(HANDLE set, int number);
};

void StepTable::expectEverySlotFreeForTheNextWait(HANDLE set, int number) {
    ThreadParty probe(std::nullopt, [set] { return WaitForSingleObject(set, 10000); });
    ASSERT_TRUE(testsupport::allAsleepOnFutex(probe.threads()));
    setAsParty(set);
    EXPECT_EQ(probe.result(10 + kSlackSeconds), WAIT_OBJECT_0);
    EXPECT_EQ(takeWhatIsLeft(set), 0);
    leaveADeadSlot("Step" + std::to_string(number) + ".After.");
    EXPECT_EQ(slotsInUse(), 0u) << "a slot stays taken";
}

void StepTable::runCase(const Row& row, Action action, int number) {
    SCOPED_TRACE(describe(row, action));
    std::optional<ProcessWatch> watch(std::in_place);
    const bool named = row.place != Place::Threads;
    const std::string prefix = named ? "Step" + std::to_string(number) + "." : "";
    const bool waitHeld = holdsTheWait(row.step);
    const bool claimsItself = row.step == Step::WaiterEnded && row.shape == Shape::All;
    const bool timesOut = row.step == Step::WaiterEnded && !claimsItself;
    const bool setsBeforeTheStep = row.step == Step::WaiterFreed || claimsItself;
    const std::optional<Step> step = row.step;

    if (row.step == Step::TakerMarkedDead) leaveADeadSlot(prefix);
    HANDLE set = makeObject(row.set, named ? prefix + "Set" : "", false);
    HANDLE other = makeObject(row.other, named ? prefix + "Other" : "", row.shape == Shape::All && !claimsItself);
    const std::vector<HANDLE> handles{set, other};

    // The wait, asleep before anything is set unless it reaches its step on its own.
    const DWORD waitMs = !waitHeld ? kServedWaitMs : timesOut ? 300 : 2 * kShortWaitMs;
    std::unique_ptr<Party> wait;
    if (waitHeld && isProcess(row.place)) {
        wait = std::make_unique<PeerParty>(waitArguments(row, waitMs, prefix), action, row.place);
    } else {
        wait = std::make_unique<ThreadParty>(waitHeld ? step : std::nullopt, [&row, handles, waitMs] {
            return waitAsParty(row.shape, row.sleep, handles, waitMs);
        });
    }
    if (!waitHeld || setsBeforeTheStep)
        ASSERT_TRUE(testsupport::allAsleepIn(wait->threads(), row.sleep == SleepIn::Poll ? "poll" : "futex"));

    int sets = 0;  // units of the set object made
    std::unique_ptr<Party> setter;
    if (!waitHeld && isProcess(row.place)) {
        setter = std::make_unique<PeerParty>(setterArguments(row.step, prefix), action, row.place);
    } else if (!waitHeld) {
        setter = std::make_unique<ThreadParty>(step, [set] { return setAsParty(set) ? WAIT_OBJECT_0 : WAIT_FAILED; });
    } else if (setsBeforeTheStep) {
        ASSERT_TRUE(setAsParty(set));
        ++sets;
        if (claimsItself) ASSERT_TRUE(SetEvent(other));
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
        } else if (row.other == Kind::ManualEvent) {  // no wait takes it
            EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
        } else {
            EXPECT_EQ(takeWhatIsLeft(other), waitServed ? 0 : 1) << "the other object of the wait for all";
        }
    }
    watch.reset();
    expectEverySlotFreeForTheNextWait(set, number);
    for (HANDLE object : handles) CloseHandle(object);
}

void StepTable::runChosenSlotCase(const Row& row, Action action, int number) {
    SCOPED_TRACE(describe(row, action));
    std::optional<ProcessWatch> watch(std::in_place);
    const std::string prefix = "Step" + std::to_string(number) + ".";
    constexpr DWORD kWaitMs = 20000;  // past the hold and what is done meanwhile
    HANDLE set = makeObject(row.set, prefix + "Set", false);
    HANDLE other = makeObject(row.other, prefix + "Other", false);
    const std::vector<HANDLE> handles{set, other};
    std::unique_ptr<Party> taker;
    if (isProcess(row.place))
        taker = std::make_unique<PeerParty>(waitArguments(row, kWaitMs, prefix), action, row.place);
    else
        taker = std::make_unique<ThreadParty>(row.step, [&row, handles] {
            return waitAsParty(row.shape, row.sleep, handles, kWaitMs);
        });
    ASSERT_TRUE(taker->reachedItsStep()) << "the taker never reached its step";
    const auto heldAt = Clock::now();

    // The wait of another process takes the slot the taker chose, a set claims it and is held before its check, and
    // the process dies.
    PeerProcess doomed({"wait-any", "60000", "plain", prefix + "Set"});
    ASSERT_TRUE(testsupport::allAsleepOnFutex({{doomed.pid(), doomed.pid()}}));
    ThreadParty setter(Step::SetterClaimed, [set] { return setAsParty(set) ? WAIT_OBJECT_0 : WAIT_FAILED; });
    ASSERT_TRUE(setter.reachedItsStep());
    doomed.kill();
    if (action == Action::Stop) {
        std::this_thread::sleep_until(heldAt + kHold);
        taker->goOn();
        // Its wait goes on to the object, whose lock the set holds.
        ASSERT_TRUE(testsupport::allAsleepOnFutex(taker->threads()));
    }
    setter.goOn();
    EXPECT_EQ(setter.result(kSlackSeconds), WAIT_OBJECT_0);

    // The set went to the taker's wait, or to the object when the taker was killed.
    const std::optional<DWORD> waited = taker->result(static_cast<int>(kWaitMs / 1000) + kSlackSeconds);
    if (action == Action::Kill) {
        EXPECT_FALSE(waited) << "the killed wait returned";
        EXPECT_EQ(takeWhatIsLeft(set), 1) << "the set was lost";
    } else {
        EXPECT_EQ(waited, WAIT_OBJECT_0) << "the set was lost";
        EXPECT_EQ(takeWhatIsLeft(set), 0);
    }
    watch.reset();
    expectEverySlotFreeForTheNextWait(set, number);
    for (HANDLE object : handles) CloseHandle(object);
}

void StepTable::runReuseCase(const Row& row, int number) {
    SCOPED_TRACE(describe(row, Action::KillAfterReuse));
    std::optional<ProcessWatch> watch(std::in_place);
    const std::string prefix = "Step" + std::to_string(number) + ".";
    constexpr DWORD kReuseWaitMs = 15000;
    HANDLE set = makeObject(row.set, prefix + "Set", false);
    HANDLE other = makeObject(row.other, prefix + "Other", false);
    const std::vector<HANDLE> handles{set, other};
    ThreadParty wait(std::nullopt,
                     [&row, handles] { return waitAsParty(row.shape, row.sleep, handles, kServedWaitMs); });
    ASSERT_TRUE(testsupport::allAsleepIn(wait.threads(), row.sleep == SleepIn::Poll ? "poll" : "futex"));
    PeerParty setter(setterArguments(row.step, prefix), Action::KillAfterReuse, row.place);
    ASSERT_TRUE(setter.reachedItsStep()) << "the set never reached its step";
    EXPECT_EQ(wait.result(kWatchSeconds), WAIT_OBJECT_0) << "the watch did not serve the wait";

    // A new wait takes the slot; then the set's process is killed, its pending operation naming the slot.
    ThreadParty reuse(std::nullopt, [set] { return WaitForSingleObject(set, kReuseWaitMs); });
    ASSERT_TRUE(testsupport::allAsleepOnFutex(reuse.threads()));
    setter.kill();
    ASSERT_TRUE(setAsParty(set));
    EXPECT_EQ(reuse.result(static_cast<int>(kReuseWaitMs / 1000) + kSlackSeconds), WAIT_OBJECT_0);
    EXPECT_EQ(takeWhatIsLeft(set), 0) << "one set gave two units";
    watch.reset();
    expectEverySlotFreeForTheNextWait(set, number);
    for (HANDLE object : handles) CloseHandle(object);
}

// A release of several units to waits asleep for the semaphore, its releaser a peer process held at a step. A release
// is all or nothing: each unit goes to a wait or stays on the semaphore, whatever step its releaser stops or dies at;
// one killed before its first claim releases none, and the waits it took out of the queue meet the next release there.
struct ReleaseRow {
    Step step;
    int units;
    int waits;
    SleepIn sleep;
};

const ReleaseRow kReleaseRows[] = {
    {Step::SetterSetAside, 2, 1, SleepIn::Futex},  {Step::SetterSetAside, 3, 2, SleepIn::Poll},
    {Step::SetterDequeued, 2, 1, SleepIn::Futex},  {Step::SetterDequeued, 3, 2, SleepIn::Poll},
    {Step::SetterClaimed, 2, 1, SleepIn::Futex},   {Step::SetterClaimed, 2, 2, SleepIn::Futex},
    {Step::SetterClaimed, 3, 2, SleepIn::Poll},    {Step::SetterChecked, 2, 1, SleepIn::Futex},
    {Step::SetterChecked, 2, 2, SleepIn::Futex},   {Step::SetterChecked, 3, 1, SleepIn::Poll},
    {Step::SetterTook, 2, 2, SleepIn::Futex},      {Step::SetterTook, 3, 2, SleepIn::Poll},
    {Step::SetterUnlocked, 2, 2, SleepIn::Futex},  {Step::SetterUnlocked, 3, 2, SleepIn::Poll},
    {Step::SetterWoken, 2, 2, SleepIn::Futex},     {Step::SetterWoken, 3, 1, SleepIn::Futex},
};

constexpr DWORD kReleaseWaitMs = 30000;  // past the hold, and the watch's looks

TEST_F(StepTable, AReleaseOfSeveralUnitsIsAllOrNothingWhateverStepItsReleaserStopsOrDiesAt) {
    int number = 0;
    for (const ReleaseRow& row : kReleaseRows)
        for (const Action action : {Action::Stop, Action::Kill}) {
            SCOPED_TRACE(std::string(stepName(row.step)) + (action == Action::Kill ? ", killed, " : ", stopped, ") +
                         std::to_string(row.units) + " units to " + std::to_string(row.waits) + " waits" +
                         (row.sleep == SleepIn::Poll ? " in poll" : " on futexes"));
            const std::string name = "Release" + std::to_string(number) + ".Set";
            HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, win::toUtf16(name).c_str());
            std::optional<ProcessWatch> watch(std::in_place);
            std::vector<std::unique_ptr<ThreadParty>> waits;
            for (int i = 0; i < row.waits; ++i) {
                waits.push_back(std::make_unique<ThreadParty>(std::nullopt, [semaphore, sleep = row.sleep] {
                    return waitAsParty(Shape::Single, sleep, {&semaphore, 1}, kReleaseWaitMs);
                }));
                ASSERT_TRUE(testsupport::allAsleepIn(waits.back()->threads(),
                                                     row.sleep == SleepIn::Poll ? "poll" : "futex"));
            }
            PeerParty releaser({"party", std::string(stepName(row.step)), "hold", "set", name,
                                std::to_string(row.units)},
                               action, Place::Processes);
            ASSERT_TRUE(releaser.reachedItsStep()) << "the release never reached its step";
            if (action == Action::Stop) {
                std::this_thread::sleep_for(kHold);
                releaser.goOn();
            }
            const bool undone = action == Action::Kill && comesBeforeTheClaim(row.step);
            if (undone) {
                ASSERT_TRUE(ReleaseSemaphore(semaphore, row.units, nullptr));
            }
            int served = 0;
            for (auto& wait : waits) {
                const std::optional<DWORD> waited = wait->result(undone ? kPromptSeconds : kWatchSeconds);
                ASSERT_TRUE(waited) << "a wait was not served in time";
                EXPECT_EQ(*waited, WAIT_OBJECT_0);
                if (waited == WAIT_OBJECT_0) ++served;
            }
            if (action == Action::Stop) {
                EXPECT_EQ(releaser.result(kSlackSeconds), WAIT_OBJECT_0);
            }
            EXPECT_EQ(served + takeWhatIsLeft(semaphore), row.units) << "units served and left";
            watch.reset();
            EXPECT_EQ(slotsInUse(), 0u) << "a slot stays taken";
            CloseHandle(semaphore);
            ++number;
            if (HasFatalFailure()) return;
        }
}

TEST_F(StepTable, NoStepWhereAPartyStopsOrDiesLosesDoublesOrBlocks) {
    int number = 0;
    for (const Row& row : kRows)
        for (const Action action : actionsFor(row)) {
            if (row.step == Step::TakerChose) runChosenSlotCase(row, action, number++);
            else if (action == Action::KillAfterReuse) runReuseCase(row, number++);
            else runCase(row, action, number++);
            if (HasFatalFailure()) return;
        }
}

}  // namespace
