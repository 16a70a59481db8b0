// The two parties of the hand-off of sets that the step table stops or kills at a step: a wait, and a set or
// release. The same code runs them in a thread of the test and in the peer program.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "sync_steps.h"
#include "win/sync.h"

enum class Shape { Single, Any, All };
enum class SleepIn { Futex, Poll };

// Waits for the first of `handles` alone, or for any or all of them, asleep on futexes or in poll (through
// MsgWaitForMultipleObjects). A wait that took a mutex releases it at once: WAIT_FAILED when it did not own it.
DWORD waitAsParty(Shape shape, SleepIn sleep, std::span<const HANDLE> handles, DWORD milliseconds);
// Sets the event, or releases the semaphore `count` times at once.
bool setAsParty(HANDLE object, LONG count = 1);

// The steps by name, for the peer's command line.
std::string_view stepName(win::sync::Step step);
std::optional<win::sync::Step> stepNamed(std::string_view name);
