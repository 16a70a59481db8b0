// Sets and releases handed to sleeping waits, run with waits in threads of this process or in peer processes:
// a set with waits asleep satisfies the longest waiting one that can still take it, when it is made.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pulse_rounds.h"
#include "win/sync.h"

// An event, semaphore or mutex a wait names: its handle here, and its name for a peer process (empty when unnamed).
struct Waited {
    HANDLE handle;
    std::string name;
};

// A wait for any of several objects, or for all, started by a test.
class AnyWait {
public:
    virtual ~AnyWait() = default;
    // The thread that waits, to see it asleep.
    virtual Sleepers sleeper() const = 0;
    // What the wait returned; WAIT_FAILED when it did not end within 10 s.
    virtual DWORD result() = 0;
};

enum class WaitMode {
    Any,
    AnyInPoll,  // through MsgWaitForMultipleObjects, which sleeps in poll
    All,
};

// Starts a wait for `objects` with a time limit of 10 s.
using StartAnyWait = std::function<std::unique_ptr<AnyWait>(const std::vector<Waited>& objects, WaitMode mode)>;

// Whether waits started by `start` can be given unnamed objects.
enum class Naming { UnnamedToo, NamedOnly };

// W1 sleeps for any of {A, B}, then W2 for A; B is set (or released), then A: each of them goes to a different wait,
// and nothing is left set. B an auto-reset event or a semaphore; W1 sleeping on futexes or in poll.
void expectEachSetGoesToAWaitThatCanStillTakeIt(const StartAnyWait& start, Naming naming);

// A wait asleep on A; the setter sets A and at once waits for it without sleeping: the set went to the sleeping wait.
void expectASetGoesToTheWaitAlreadyAsleep(const StartAnyWait& start, Naming naming);

// A wait for any of two handles of one named event, asleep; set, set, reset: the wait took one set, the event is
// reset.
void expectAWaitNamingAnEventTwiceTakesOneSet(const StartAnyWait& start);

// W1 asleep waiting for all of {A, B}, then W2 for A alone. B is set (or released), then A: both go to W1, the first
// in A's line that can take A, and W2 sleeps on. With B a mutex the test owns, the set of A goes to W2 instead, and
// W1 gets A and B once B is released and A set again. B an auto-reset event, a semaphore or a mutex.
void expectAWaitForAllIsServedInItsTurn(const StartAnyWait& start, Naming naming);

// Waits in a thread of this process.
std::unique_ptr<AnyWait> startWaitInThread(const std::vector<Waited>& objects, WaitMode mode);

// A wait for any of `objects` in a thread of this process, with a time limit of 60 s unless given: its result once it
// has ended within `seconds`, else none (the test then waits for the limit).
class LongWait {
public:
    explicit LongWait(const std::vector<Waited>& objects, DWORD milliseconds = 60000);
    ~LongWait();
    LongWait(const LongWait&) = delete;
    LongWait& operator=(const LongWait&) = delete;

    Sleepers sleeper() const { return sleepers_; }
    std::optional<DWORD> resultWithin(int seconds);

private:
    Sleepers sleepers_;
    std::vector<std::thread> threads_;
    std::atomic<bool> ended_{false};
    DWORD result_ = WAIT_FAILED;
};
