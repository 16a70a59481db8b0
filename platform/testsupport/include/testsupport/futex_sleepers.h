// Whether threads have gone to sleep in a wait, seen from /proc: a test sets what they wait for only then.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// Every thread (process id, thread id) sleeps in the kernel on a futex, seen twice in a row, within 10 s.
bool allAsleepOnFutex(const std::vector<std::pair<pid_t, pid_t>>& threads);
// The same for a sleep in a kernel function whose name holds `where` ("futex", "poll"; "": any).
bool allAsleepIn(const std::vector<std::pair<pid_t, pid_t>>& threads, std::string_view where);

// Starts `count` threads that run `body`; adds each (process id, thread id) to `threads` once it runs.
std::vector<std::thread> startThreads(int count, const std::function<void()>& body,
                                      std::vector<std::pair<pid_t, pid_t>>& threads);

}  // namespace testsupport
