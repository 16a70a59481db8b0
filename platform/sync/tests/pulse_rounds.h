// Waiters for events set and reset at once while they all sleep: a series of manual-reset events, each of which
// releases every waiter, or one auto-reset event, each set of which releases one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "win/sync.h"

// Whether this system offers futex_waitv, without which a wait for several handles sleeps in poll.
bool canSleepOnSeveralFutexes();

using Sleepers = std::vector<std::pair<pid_t, pid_t>>;  // process id, thread id

// Starts `count` threads that each wait for every pulse in turn with `wait` and release `released` after each;
// adds them to `sleepers` once they run.
std::vector<std::thread> startPulseWaiters(int count, const std::vector<HANDLE>& pulses, HANDLE released,
                                           const std::function<void(HANDLE pulse)>& wait, Sleepers& sleepers);

// Once every sleeper sleeps on a futex, sets and at once resets each pulse in turn and expects it to release
// every one of them; at the end sets every pulse, so that a waiter left behind runs to its end. With
// `wakeWithoutRelease`, each round first runs it and expects every sleeper to sleep on a futex again.
void expectEachPulseReleasesEverySleeper(const std::vector<HANDLE>& pulses, HANDLE released, const Sleepers& sleepers,
                                         const std::function<void()>& wakeWithoutRelease = {});

// The same for `count` threads of this process and a series of `rounds` unnamed events.
void expectEachPulseReleasesEveryThread(int rounds, int count, const std::function<void(HANDLE pulse)>& wait,
                                        const std::function<void()>& wakeWithoutRelease = {});

// Starts `count` threads that take the auto-reset `event` (alone or in a wait for several handles) again and again,
// releasing `released` after each, until `stop` is set, and count themselves in `ended`; adds them to `sleepers`
// once they run.
std::vector<std::thread> startTakers(int count, HANDLE event, HANDLE stop, bool several, HANDLE released,
                                     std::atomic<int>& ended, Sleepers& sleepers);

// Once every sleeper sleeps on a futex, sets and at once resets the auto-reset `event`, `rounds` times, and expects
// each time to release exactly one of them.
void expectEachSetReleasesOneSleeper(HANDLE event, int rounds, HANDLE released, const Sleepers& sleepers);

// Sets `stop`, then sets `event` again and again until `allEnded` (10 s at most).
void stopTakers(HANDLE event, HANDLE stop, const std::function<bool()>& allEnded);
