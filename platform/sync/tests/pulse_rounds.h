// Waiters for a series of manual-reset events, each set and reset at once while they all sleep.
#pragma once

#include <sys/types.h>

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
