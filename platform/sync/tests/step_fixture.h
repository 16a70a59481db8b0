// What the step tables share: the parties of a case (a wait, a set or release, a mutex's owner), held at a step in a
// thread of the test or in a peer process; the bounds their cases hold to; the process's watch; the fixture.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "held_thread.h"
#include "missed_wake_watch.h"
#include "peer_process.h"
#include "peer_waits.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"

using Clock = std::chrono::steady_clock;

// Processes: the party held is a peer process; PidOne: a peer that is the first process of a PID namespace of its own,
// whose thread ids are small (1), as a container's first process.
enum class Place { Threads, NamedThreads, Processes, PidOne };
// KillAfterReuse: a set's process stopped after its claim, and killed once the watch served its wait and a new wait
// sleeps in the slot.
enum class Action { Stop, Kill, KillAfterReuse };

inline bool isProcess(Place place) { return place == Place::Processes || place == Place::PidOne; }

constexpr auto kHold = std::chrono::seconds(2);
constexpr DWORD kServedWaitMs = 60000;  // a wait that the case's set serves
constexpr DWORD kShortWaitMs = 1500;    // a wait that may well time out
constexpr int kSlackSeconds = 15;       // beyond a wait's limit and the hold, for a busy machine
// A wait served by a party that stopped or died is served within this once the party goes on or is dead: by the party,
// the kernel or the next holder of the object's lock, before any look of its process's watch (missed_wake_watch.h).
constexpr int kPromptSeconds = win::sync::kWatchMs / 1000 - 2;
// A wait whose set is stopped before its wake is served within this by its process's watch.
constexpr int kWatchSeconds = 2 * win::sync::kWatchMs / 1000 + kSlackSeconds;

// A wait's result from a peer's exit code: the index taken, WAIT_ABANDONED_0 + the index of an abandoned mutex, 100 on a
// time-out.
DWORD resultOfExitCode(int code);

// A party of a case: a wait or a set, in a thread of this process or in a peer process, held at the case's step when
// it is the party held.
class Party {
public:
    virtual ~Party() = default;
    virtual bool reachedItsStep() = 0;  // and is held there: stopped, or killed
    virtual void goOn() = 0;            // a stopped party goes on
    // A wait's result once it ended within `seconds`; none when it did not, or was killed.
    virtual std::optional<DWORD> result(int seconds) = 0;
    virtual Sleepers threads() = 0;
};

class ThreadParty : public Party {
public:
    ThreadParty(std::optional<win::sync::Step> held, const std::function<DWORD()>& work)
        : thread_(held, [this, work] { result_ = work(); }) {}
    bool reachedItsStep() override { return thread_.held(); }
    void goOn() override { thread_.letGo(); }
    std::optional<DWORD> result(int seconds) override;
    Sleepers threads() override { return {thread_.ids()}; }

private:
    std::atomic<DWORD> result_{WAIT_FAILED};
    HeldThread thread_;
};

// A peer process (its main thread the party), held by the signals the test sends it once it reports its step.
class PeerParty : public Party {
public:
    PeerParty(std::vector<std::string> arguments, Action action, Place place)
        : peer_(std::move(arguments), place == Place::PidOne), action_(action) {}
    bool reachedItsStep() override;
    // Once it has stopped.
    void goOn() override;
    std::optional<DWORD> result(int seconds) override;
    Sleepers threads() override { return {{peer_.pid(), peer_.pid()}}; }  // its main thread
    // Stops it, and returns once it has stopped.
    void stop();
    // Lets it go on from a step where it holds itself ("hold").
    void resume();
    void kill() { peer_.kill(); }
    bool printed(const std::string& line) { return peer_.waitFor(line); }
    pid_t pid() const { return peer_.pid(); }

private:
    // Within 10 s.
    void waitUntilStopped();

    PeerProcess peer_;
    Action action_;
};

// The watch of this process (missed_wake_watch.h) for a case: a wait for an auto-reset event that nobody sets, asleep
// before the waits of the case, so that none of them is the watch and looks on its own.
class ProcessWatch {
public:
    ProcessWatch();
    ~ProcessWatch();  // ends it
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

private:
    HANDLE quiet_;
    ThreadParty wait_;
};

class StepFixture : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;

    // The slots of the process's and the machine's wait tables that no new wait can take now.
    uint32_t slotsInUse();
};
