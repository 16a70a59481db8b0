// Whether threads have gone to sleep in a wait, seen from /proc: a test sets what they wait for only then.
#pragma once

#include <sys/types.h>

#include <utility>
#include <vector>

namespace testsupport {

// Every thread (process id, thread id) sleeps in the kernel on a futex, seen twice in a row, within 10 s.
bool allAsleepOnFutex(const std::vector<std::pair<pid_t, pid_t>>& threads);

}  // namespace testsupport
