// The hand-off of a mutex with each party stopped or killed at each step: its owner giving it up, the wait it is handed
// to (its heir) before it holds it, and the waits that watch its owner. The next wait for the mutex sleeps beside this
// process's watch, which looks for nothing of mutexes: a case passes only by the mechanism it names.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "named_store.h"
#include "step_fixture.h"
#include "step_parties.h"
#include "testsupport/futex_sleepers.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

using win::sync::Step;

class StepTable : public StepFixture {};

const char* sleepName(SleepIn sleep) { return sleep == SleepIn::Poll ? "poll" : "futex"; }

// A wait of this process for the mutex alone, on futexes or in poll, that releases what it takes.
std::unique_ptr<ThreadParty> startNextWait(HANDLE mutex, SleepIn sleep, DWORD milliseconds) {
    auto wait = std::make_unique<ThreadParty>(std::nullopt, [mutex, sleep, milliseconds] {
        return waitAsParty(Shape::Single, sleep, {&mutex, 1}, milliseconds);
    });
    EXPECT_TRUE(testsupport::allAsleepIn(wait->threads(), sleepName(sleep))) << "the next wait never slept";
    return wait;
}

// A mutex its owner (a peer process) gives up while two waits are queued for it, one party held at a step: the owner
// between its release and its wake (and the first wait, handed the mutex, killed meanwhile), or the first wait (a peer
// process) as it sleeps or takes the mutex handed to it (its owner killed meanwhile, instead of giving it up).
// The mutex goes to one wait at a time, in their order: released, or abandoned when the owner died before its release
// was made, or the thread it was handed to died before taking it; each wait that took it releases it, and it is free
// once both are done.
struct MutexRow {
    Step step;
    SleepIn sleep;             // the first wait
    bool heirKilled = false;   // the owner stopped there, the first wait (a peer process) handed the mutex is killed
    bool ownerKilled = false;  // the first wait held there, its owner killed meanwhile
};

const MutexRow kMutexRows[] = {
    {Step::SetterSetAside, SleepIn::Futex},
    {Step::SetterDequeued, SleepIn::Futex},
    {Step::SetterDequeued, SleepIn::Poll},
    {Step::SetterClaimed, SleepIn::Futex},
    {Step::SetterClaimed, SleepIn::Poll},
    {Step::SetterChecked, SleepIn::Futex},
    {Step::SetterTook, SleepIn::Futex},
    {Step::SetterUnlocked, SleepIn::Futex},
    {Step::SetterUnlocked, SleepIn::Poll},
    {Step::SetterWoken, SleepIn::Futex},
    {Step::WaiterSleeping, SleepIn::Futex},
    {Step::WaiterSleeping, SleepIn::Poll},
    // The first wait read the living owner's mark and sleeps next on what it read: the owner's death in between ends
    // its sleep at once.
    {Step::WaiterSleeping, SleepIn::Futex, false, true},
    {Step::WaiterSleeping, SleepIn::Poll, false, true},
    {Step::HeirLocked, SleepIn::Futex},
    {Step::HeirLocked, SleepIn::Poll},
    {Step::SetterTook, SleepIn::Futex, true},
    {Step::SetterUnlocked, SleepIn::Futex, true},
    {Step::SetterUnlocked, SleepIn::Poll, true},
};

TEST_F(StepTable, AMutexGoesToOneWaitAtATimeWhateverStepAPartyStopsOrDiesAt) {
    int number = 0;
    for (const MutexRow& row : kMutexRows)
        for (const Action action : {Action::Stop, Action::Kill}) {
            // The owner is stopped, its heir killed; or the first wait is stopped, its owner killed.
            if ((row.heirKilled || row.ownerKilled) && action == Action::Kill) continue;
            SCOPED_TRACE(std::string(stepName(row.step)) + (action == Action::Kill ? ", killed" : ", stopped") +
                         (row.heirKilled ? ", the first wait killed there" : "") +
                         (row.ownerKilled ? ", the owner killed meanwhile" : "") +
                         (row.sleep == SleepIn::Poll ? ", the first wait in poll" : ", the first wait on futexes"));
            const std::string prefix = "Mutex" + std::to_string(number++) + ".";
            const bool waitHeld = row.step == Step::WaiterSleeping || row.step == Step::HeirLocked;
            const bool firstInAPeer = waitHeld || row.heirKilled;
            HANDLE mutex = CreateMutexW(nullptr, FALSE, win::toUtf16(prefix + "Mutex").c_str());
            HANDLE trigger = CreateEventW(nullptr, TRUE, FALSE, win::toUtf16(prefix + "Trigger").c_str());
            PeerParty owner({"party", waitHeld ? "none" : std::string(stepName(row.step)), "hold", "release-mutex",
                             prefix + "Mutex", prefix + "Trigger"},
                            action, Place::Processes);
            ASSERT_TRUE(owner.printed("owned"));
            std::unique_ptr<Party> first;
            if (firstInAPeer) {
                first = std::make_unique<PeerParty>(
                    std::vector<std::string>{"party", waitHeld ? std::string(stepName(row.step)) : "none", "hold",
                                             "wait", std::to_string(kServedWaitMs), "single", sleepName(row.sleep),
                                             prefix + "Mutex"},
                    action, Place::Processes);
            } else {
                first = std::make_unique<ThreadParty>(std::nullopt, [mutex, sleep = row.sleep] {
                    return waitAsParty(Shape::Single, sleep, {&mutex, 1}, kServedWaitMs);
                });
            }
            if (row.step == Step::WaiterSleeping) ASSERT_TRUE(first->reachedItsStep());
            else ASSERT_TRUE(testsupport::allAsleepIn(first->threads(), sleepName(row.sleep)));
            std::optional<ProcessWatch> watch(std::in_place);
            // Killed, the owner wakes a wait asleep on its mark: only the wait held is to see it die.
            std::unique_ptr<ThreadParty> second;
            if (!row.ownerKilled) second = startNextWait(mutex, SleepIn::Futex, kServedWaitMs);
            if (row.ownerKilled) owner.kill();
            else SetEvent(trigger);
            Party& held = waitHeld ? *first : static_cast<Party&>(owner);
            if (row.step != Step::WaiterSleeping) {
                ASSERT_TRUE(held.reachedItsStep()) << "the party never reached its step";
            }
            // Handed the mutex, the first wait dies before it takes it: the second takes the mutex once the owner has
            // given it up (at once, when the owner is held after its unlock).
            std::optional<DWORD> secondWaited;
            if (row.heirKilled) {
                static_cast<PeerParty&>(*first).kill();
                if (row.step == Step::SetterUnlocked) {
                    secondWaited = second->result(kPromptSeconds);
                    EXPECT_TRUE(secondWaited) << "the mutex stayed with its dead heir";
                }
            }
            if (action == Action::Stop) {
                std::this_thread::sleep_for(kHold);
                held.goOn();
            }
            const bool ownerDiedFirst = (action == Action::Kill && (row.step == Step::SetterSetAside ||
                                                                     row.step == Step::SetterDequeued)) ||
                                        row.ownerKilled;
            const bool heirDied = row.heirKilled || (action == Action::Kill && row.step == Step::HeirLocked);
            const std::optional<DWORD> firstWaited = first->result(row.ownerKilled ? kPromptSeconds : kWatchSeconds);
            if (heirDied || (action == Action::Kill && waitHeld)) {
                EXPECT_FALSE(firstWaited) << "the killed wait returned";
            } else {
                EXPECT_EQ(firstWaited, ownerDiedFirst ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
            }
            if (second) {
                if (!secondWaited) secondWaited = second->result(heirDied ? kPromptSeconds : kWatchSeconds);
                EXPECT_EQ(secondWaited, heirDied ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
            }
            if (!(action == Action::Kill && !waitHeld) && !row.ownerKilled) {
                EXPECT_EQ(owner.result(kSlackSeconds), WAIT_OBJECT_0);
            }
            EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the mutex is not free";
            EXPECT_TRUE(ReleaseMutex(mutex));
            watch.reset();
            EXPECT_EQ(slotsInUse(), 0u) << "a slot stays taken";
            for (HANDLE h : {mutex, trigger}) CloseHandle(h);
            if (HasFatalFailure()) return;
        }
}

// Where the heir of a mutex (a wait of a peer process, handed the mutex by its owner's release) is stopped, then
// killed, before it holds the mutex's mark.
enum class HeirWindow {
    Asleep,              // asleep; stopped before the owner hands it the mutex
    Woken,               // just woken by the hand-off (WaiterWoken)
    Locked,              // holding the mutex's record lock (HeirLocked)
    InTheLock,           // inside the C library's taking of the record's lock, which the test holds meanwhile
    HandOffUnmade,       // asleep, while the owner, stopped after handing it the mutex (SetterTook), holds the record
    HandOffUnmadeWoken,  // the same, woken meanwhile by its other object, a manual-reset event (WaiterWoken)
};

// Who else waits for the mutex, in this process beside its watch, queued after the heir.
enum class Others {
    Next,           // the next wait
    WokenElsewise,  // a wait for the mutex or an auto-reset event, which the heir's death wakes first: held as it wakes
                    // (WaiterWoken), the event is set for it meanwhile, and it returns with the event; then the next
    EndedFirst,     // a polling wait for the mutex or an auto-reset event, ended by a set of the event before the
                    // heir is handed the mutex; then the next
    UnrelatedFirst,  // a wait for another mutex, which another process owns, asleep first; then the next
};

struct HeirRow {
    HeirWindow window;
    Shape shape;  // the heir's wait: the mutex alone, any of another object and it (a mutex another process owns; a
                  // manual-reset event for HandOffUnmadeWoken), or all of it and an auto-reset event set before it
    SleepIn heirSleep;
    Others others;
    SleepIn othersSleep;         // the first of the others
    bool ownedByAnHeir = false;  // the owner took the mutex as the heir of another owner, while the others slept
    bool killedAtOnce = false;   // the heir, held at its step, is killed without a stop, its threads on one processor:
                                 // the threads of its process watching for it die with it
    bool sibling = false;        // a second thread of the heir's process waits for the mutex, queued after the heir
};

const HeirRow kHeirRows[] = {
    {HeirWindow::Asleep, Shape::Single, SleepIn::Futex, Others::Next, SleepIn::Futex},
    {HeirWindow::Asleep, Shape::Single, SleepIn::Poll, Others::Next, SleepIn::Poll},
    {HeirWindow::Asleep, Shape::Any, SleepIn::Futex, Others::Next, SleepIn::Futex},
    {HeirWindow::Asleep, Shape::Any, SleepIn::Poll, Others::Next, SleepIn::Futex},
    {HeirWindow::Asleep, Shape::All, SleepIn::Futex, Others::Next, SleepIn::Poll},
    {HeirWindow::Asleep, Shape::Single, SleepIn::Futex, Others::Next, SleepIn::Futex, true},
    {HeirWindow::Woken, Shape::Single, SleepIn::Futex, Others::Next, SleepIn::Futex},
    {HeirWindow::Woken, Shape::Any, SleepIn::Poll, Others::Next, SleepIn::Futex},
    {HeirWindow::Woken, Shape::All, SleepIn::Futex, Others::Next, SleepIn::Futex},
    {HeirWindow::Woken, Shape::Single, SleepIn::Futex, Others::Next, SleepIn::Futex, true},
    {HeirWindow::Locked, Shape::Single, SleepIn::Poll, Others::Next, SleepIn::Futex},
    {HeirWindow::Locked, Shape::Any, SleepIn::Futex, Others::Next, SleepIn::Poll},
    {HeirWindow::Locked, Shape::All, SleepIn::Futex, Others::Next, SleepIn::Futex},
    {HeirWindow::InTheLock, Shape::Single, SleepIn::Futex, Others::Next, SleepIn::Futex},
    {HeirWindow::InTheLock, Shape::Any, SleepIn::Futex, Others::Next, SleepIn::Futex},
    {HeirWindow::InTheLock, Shape::All, SleepIn::Futex, Others::Next, SleepIn::Poll},
    {HeirWindow::HandOffUnmade, Shape::Single, SleepIn::Futex, Others::Next, SleepIn::Futex},
    {HeirWindow::HandOffUnmadeWoken, Shape::Any, SleepIn::Futex, Others::Next, SleepIn::Futex},
    {HeirWindow::Woken, Shape::Single, SleepIn::Futex, Others::WokenElsewise, SleepIn::Futex},
    {HeirWindow::Woken, Shape::Single, SleepIn::Futex, Others::WokenElsewise, SleepIn::Poll},
    {HeirWindow::Woken, Shape::Single, SleepIn::Futex, Others::EndedFirst, SleepIn::Poll},
    {HeirWindow::Locked, Shape::Single, SleepIn::Poll, Others::Next, SleepIn::Futex, false, true},
    {HeirWindow::Locked, Shape::Single, SleepIn::Poll, Others::UnrelatedFirst, SleepIn::Futex, false, true},
    {HeirWindow::Woken, Shape::Single, SleepIn::Futex, Others::UnrelatedFirst, SleepIn::Poll, false, true, true},
};

std::string describe(const HeirRow& row) {
    static const char* const windows[] = {"asleep", "just woken", "holding the record's lock",
                                          "inside the taking of the record's lock",
                                          "asleep while its owner holds the record",
                                          "woken by another object while its owner holds the record"};
    static const char* const shapes[] = {"the mutex alone", "any of another object and it", "all of it and an event"};
    static const char* const others[] = {"the next wait", "a wait woken that returns with an event, then the next",
                                         "a polling wait ended first, then the next",
                                         "a wait for another owned mutex first, then the next"};
    return std::string("heir ") + windows[static_cast<int>(row.window)] + ", waiting for " +
           shapes[static_cast<int>(row.shape)] + " in " + sleepName(row.heirSleep) + "; " +
           others[static_cast<int>(row.others)] + " in " + sleepName(row.othersSleep) +
           (row.ownedByAnHeir ? "; the owner took it as an heir" : "") + (row.killedAtOnce ? "; killed at once" : "") +
           (row.sibling ? "; a thread of the heir's process waits after it" : "");
}

// Every thread of the process runs on one processor from now on, so that as the process is killed its threads end one
// after another, the first signalled (its main thread) first.
void onOneProcessor(pid_t pid) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    for (const auto& [process, thread] : threadsOf(pid)) sched_setaffinity(thread, sizeof one, &one);
}

// Holds the record lock of the named mutex in a thread of its own, as a party inside its change would, until let go.
class RecordHolder {
public:
    explicit RecordHolder(const std::string& name) {
        std::u16string canonical;
        bool existed = false;
        if (win::sync::canonicalName(win::toUtf16(name).c_str(), canonical))
            cell_ = win::sync::openNamed(canonical, win::sync::ObjectType::Mutex, nullptr, existed);
        if (!cell_) return;
        std::promise<void> locked;
        std::future<void> lockedNow = locked.get_future();
        thread_ = std::thread([this, &locked, goOn = letGo_.get_future()] {
            pthread_mutex_lock(&cell_->record().lock);
            locked.set_value();
            goOn.wait();
            pthread_mutex_unlock(&cell_->record().lock);
        });
        lockedNow.wait();
    }
    ~RecordHolder() { release(); }
    bool holds() const { return thread_.joinable(); }
    void release() {
        if (!thread_.joinable()) return;
        letGo_.set_value();
        thread_.join();
    }

private:
    std::shared_ptr<win::sync::NamedEntry> cell_;
    std::promise<void> letGo_;
    std::thread thread_;
};

// One row: the mutex, its owner (and the owner before it), the heir, and the waits of this process after it.
class HeirCase {
public:
    HeirCase(const HeirRow& row, const std::string& prefix);
    ~HeirCase();
    HeirCase(const HeirCase&) = delete;
    HeirCase& operator=(const HeirCase&) = delete;

    // Every party waits or owns, as the row says; false when one failed to.
    bool start();
    // The owner hands the mutex to the heir, which is killed in the row's window; the time of the kill, or none when a
    // party failed.
    std::optional<Clock::time_point> handOverAndKill();
    // After the kill: the wait woken that returns elsewise does so, the next wait gets the mutex abandoned within
    // `seconds`, and the mutex is free once it released it.
    void expectTheNextWaitServed(Clock::time_point killedAt);

private:
    bool startOwners();
    bool startHeir();
    bool startOthers();
    // The heir, stopped in its window as the owner gives the mutex up; false when a party failed.
    bool holdTheHeir();
    HANDLE makeEvent(const std::string& name, bool manual, bool set);

    const HeirRow& row_;
    const std::string mutexName_, otherName_, unrelatedName_, triggerName_, firstTriggerName_;
    std::vector<HANDLE> handles_;
    HANDLE mutex_, trigger_, firstTrigger_, elsewise_;
    HANDLE otherEvent_ = nullptr;  // the heir's other object, when it is an event
    std::optional<PeerProcess> otherOwner_, unrelatedOwner_;
    std::optional<PeerParty> firstOwner_, owner_, heir_;
    std::optional<RecordHolder> record_;
    std::optional<ProcessWatch> watch_;
    std::unique_ptr<ThreadParty> other_, next_;
};

HeirCase::HeirCase(const HeirRow& row, const std::string& prefix)
    : row_(row),
      mutexName_(prefix + "Mutex"),
      otherName_(prefix + "Other"),
      unrelatedName_(prefix + "Unrelated"),
      triggerName_(prefix + "Trigger"),
      firstTriggerName_(prefix + "First") {
    mutex_ = CreateMutexW(nullptr, FALSE, win::toUtf16(mutexName_).c_str());
    handles_.push_back(mutex_);
    trigger_ = makeEvent(triggerName_, true, false);
    firstTrigger_ = makeEvent(firstTriggerName_, true, false);
    elsewise_ = makeEvent("", false, false);
    if (row.shape == Shape::All) otherEvent_ = makeEvent(otherName_, false, true);
    if (row.window == HeirWindow::HandOffUnmadeWoken) otherEvent_ = makeEvent(otherName_, true, false);
}

HeirCase::~HeirCase() {
    for (HANDLE handle : handles_) CloseHandle(handle);
}

HANDLE HeirCase::makeEvent(const std::string& name, bool manual, bool set) {
    const std::u16string wide = win::toUtf16(name);
    handles_.push_back(CreateEventW(nullptr, manual, set, name.empty() ? nullptr : wide.c_str()));
    return handles_.back();
}

bool HeirCase::start() { return startOwners() && startHeir() && startOthers(); }

// With ownedByAnHeir, a first owner hands the owner the mutex once everyone sleeps: it waits for the mutex meanwhile.
bool HeirCase::startOwners() {
    if (row_.shape == Shape::Any && row_.window != HeirWindow::HandOffUnmadeWoken) {
        otherOwner_.emplace(std::vector<std::string>{"hold-mutex", otherName_});
        if (!otherOwner_->waitReady()) return false;
    }
    if (row_.others == Others::UnrelatedFirst) {
        unrelatedOwner_.emplace(std::vector<std::string>{"hold-mutex", unrelatedName_});
        if (!unrelatedOwner_->waitReady()) return false;
    }
    if (row_.ownedByAnHeir) {
        firstOwner_.emplace(std::vector<std::string>{"party", "none", "hold", "release-mutex", mutexName_,
                                                     firstTriggerName_},
                            Action::Stop, Place::Processes);
        if (!firstOwner_->printed("owned")) return false;
    }
    const bool ownerHeld = row_.window == HeirWindow::HandOffUnmade || row_.window == HeirWindow::HandOffUnmadeWoken;
    owner_.emplace(std::vector<std::string>{"party", ownerHeld ? "setter-took" : "none", "hold", "release-mutex",
                                            mutexName_, triggerName_},
                   Action::Stop, Place::Processes);
    return row_.ownedByAnHeir ? testsupport::allAsleepOnFutex(owner_->threads()) : owner_->printed("owned");
}

bool HeirCase::startHeir() {
    const bool held = row_.window == HeirWindow::Woken || row_.window == HeirWindow::Locked ||
                      row_.window == HeirWindow::InTheLock || row_.window == HeirWindow::HandOffUnmadeWoken;
    const Step step = row_.window == HeirWindow::Locked ? Step::HeirLocked : Step::WaiterWoken;
    static const char* const shapes[] = {"single", "any", "all"};
    std::vector<std::string> arguments{"party", held ? std::string(stepName(step)) : "none", "hold",
                                       row_.sibling ? "wait-beside" : "wait", std::to_string(kServedWaitMs),
                                       shapes[static_cast<int>(row_.shape)], sleepName(row_.heirSleep)};
    if (row_.shape == Shape::Any) arguments.push_back(otherName_);
    arguments.push_back(mutexName_);
    if (row_.shape == Shape::All) arguments.push_back(otherName_);
    heir_.emplace(arguments, row_.killedAtOnce ? Action::Kill : Action::Stop, Place::Processes);
    if (!testsupport::allAsleepIn(heir_->threads(), sleepName(row_.heirSleep))) return false;
    if (row_.sibling) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (threadsOf(heir_->pid()).size() < 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!testsupport::allAsleepOnFutex(threadsOf(heir_->pid()))) return false;
    }
    if (row_.killedAtOnce) onOneProcessor(heir_->pid());
    return true;
}

bool HeirCase::startOthers() {
    watch_.emplace();
    if (row_.others != Others::Next) {
        const std::optional<Step> held =
            row_.others == Others::WokenElsewise ? std::optional<Step>(Step::WaiterWoken) : std::nullopt;
        HANDLE waited = row_.others == Others::UnrelatedFirst
                            ? OpenMutexW(SYNCHRONIZE, FALSE, win::toUtf16(unrelatedName_).c_str())
                            : mutex_;
        if (waited != mutex_) handles_.push_back(waited);
        other_ = std::make_unique<ThreadParty>(held, [waited, elsewise = elsewise_, sleep = row_.othersSleep] {
            HANDLE handles[] = {waited, elsewise};
            return waitAsParty(Shape::Any, sleep, handles, kServedWaitMs);
        });
        if (!testsupport::allAsleepIn(other_->threads(), sleepName(row_.othersSleep))) return false;
    }
    next_ = startNextWait(mutex_, row_.others == Others::Next ? row_.othersSleep : SleepIn::Futex, kServedWaitMs);
    // The relay of a polling wait sleeps too, on the owner as the waits saw it.
    Sleepers others;
    for (const auto& thread : threadsOf(getpid()))
        if (thread.second != gettid()) others.push_back(thread);
    if (!testsupport::allAsleepIn(others, "")) return false;
    if (row_.ownedByAnHeir) {
        SetEvent(firstTrigger_);
        if (!owner_->printed("owned") || firstOwner_->result(kSlackSeconds) != WAIT_OBJECT_0) return false;
        if (!testsupport::allAsleepIn(heir_->threads(), sleepName(row_.heirSleep))) return false;
        if (!testsupport::allAsleepOnFutex(next_->threads())) return false;
    }
    if (row_.others == Others::EndedFirst) {
        SetEvent(elsewise_);
        return other_->result(kSlackSeconds) == WAIT_OBJECT_0 + 1;
    }
    return true;
}

std::optional<Clock::time_point> HeirCase::handOverAndKill() {
    if (!holdTheHeir()) return std::nullopt;
    if (!row_.killedAtOnce) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        heir_->kill();
    }
    if (record_) record_->release();
    if (row_.window == HeirWindow::HandOffUnmade || row_.window == HeirWindow::HandOffUnmadeWoken) owner_->goOn();
    return Clock::now();
}

bool HeirCase::holdTheHeir() {
    switch (row_.window) {
    case HeirWindow::Asleep:
        heir_->stop();
        SetEvent(trigger_);
        return owner_->result(kSlackSeconds) == WAIT_OBJECT_0;
    case HeirWindow::HandOffUnmade:
        heir_->stop();
        SetEvent(trigger_);
        return owner_->reachedItsStep();
    case HeirWindow::HandOffUnmadeWoken:
        SetEvent(trigger_);
        if (!owner_->reachedItsStep()) return false;
        SetEvent(otherEvent_);
        return heir_->reachedItsStep();
    case HeirWindow::InTheLock:
        SetEvent(trigger_);
        if (!heir_->printed("paused")) return false;
        record_.emplace(mutexName_);
        if (!record_->holds()) return false;
        heir_->resume();
        if (!testsupport::allAsleepOnFutex(heir_->threads())) return false;  // in the lock
        heir_->stop();
        return true;
    case HeirWindow::Woken:
    case HeirWindow::Locked:
        SetEvent(trigger_);
        return heir_->reachedItsStep();
    }
    return false;
}

void HeirCase::expectTheNextWaitServed(Clock::time_point killedAt) {
    if (row_.others == Others::WokenElsewise) {
        ASSERT_TRUE(other_->reachedItsStep()) << "the heir's death woke no wait";
        SetEvent(elsewise_);
        other_->goOn();
        EXPECT_EQ(other_->result(kSlackSeconds), WAIT_OBJECT_0 + 1) << "the woken wait did not return with its event";
    }
    EXPECT_EQ(next_->result(kPromptSeconds), WAIT_ABANDONED_0)
        << "the next wait did not get the mutex at once, "
        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killedAt).count() << " ms after";
    if (row_.window != HeirWindow::Asleep) {
        EXPECT_EQ(owner_->result(kSlackSeconds), WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForSingleObject(mutex_, 0), WAIT_OBJECT_0) << "the mutex is not free";
    EXPECT_TRUE(ReleaseMutex(mutex_));
    if (row_.others == Others::UnrelatedFirst) {
        SetEvent(elsewise_);
        EXPECT_EQ(other_->result(kSlackSeconds), WAIT_OBJECT_0 + 1) << "the wait for another mutex did not end";
    }
    next_.reset();
    other_.reset();
    watch_.reset();
}

// The heir's death, in whatever window, leaves the mutex abandoned to the next wait at once, though its process's watch
// is another wait: the kernel wakes a wait watching the heir, which takes the record's lock, or the process's relay of
// a polling wait, which does.
TEST_F(StepTable, AMutexWhoseHeirDiesBeforeHoldingItGoesToTheNextWaitAtOnce) {
    int number = 0;
    for (const HeirRow& row : kHeirRows) {
        SCOPED_TRACE(describe(row));
        HeirCase heirCase(row, "Heir" + std::to_string(number++) + ".");
        ASSERT_TRUE(heirCase.start()) << "a party failed to start";
        const std::optional<Clock::time_point> killedAt = heirCase.handOverAndKill();
        ASSERT_TRUE(killedAt) << "the heir was not held in its window";
        heirCase.expectTheNextWaitServed(*killedAt);
        EXPECT_EQ(slotsInUse(), 0u) << "a slot stays taken";
        if (HasFatalFailure()) return;
    }
}

}  // namespace
