// Sets and releases handed to sleeping waits, run with waits in threads of this process or in peer processes:
// a set with waits asleep satisfies the longest waiting one that can still take it, when it is made.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pulse_rounds.h"
#include "win/sync.h"

// An event or semaphore a wait names: its handle here, and its name for a peer process (empty when unnamed).
struct Waited {
    HANDLE handle;
    std::string name;
};

// A wait for any of several objects, started by a test.
class AnyWait {
public:
    virtual ~AnyWait() = default;
    // The thread that waits, to see it asleep.
    virtual Sleepers sleeper() const = 0;
    // What the wait returned; WAIT_FAILED when it did not end within 10 s.
    virtual DWORD result() = 0;
};

// Starts a wait for any of `objects` with a time limit of 10 s, through MsgWaitForMultipleObjects with
// `throughMessages` (it sleeps in poll then).
using StartAnyWait =
    std::function<std::unique_ptr<AnyWait>(const std::vector<Waited>& objects, bool throughMessages)>;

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

// Waits in a thread of this process.
std::unique_ptr<AnyWait> startWaitInThread(const std::vector<Waited>& objects, bool throughMessages);
