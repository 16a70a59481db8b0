// Waits in peer processes, for the hand-over cases, and the threads of a peer.
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include "handover_cases.h"

// A wait in a peer process, for named objects.
std::unique_ptr<AnyWait> startWaitInPeer(const std::vector<Waited>& objects, WaitMode mode);

// Every thread of a process.
Sleepers threadsOf(pid_t pid);
