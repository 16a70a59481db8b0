// A wait for all objects takes them at once or not at all.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "hand_over.h"
#include "win/base.h"

namespace win::sync {

// Takes every object at once, or none. Threads, processes and a message queue are looked at first (nothing of them is
// given back); then the dispatchers of the other objects' tables are locked, in a fixed order, and all their records,
// so no other wait sees one of them taken and given back. `sync`: the objects as events, semaphores and mutexes (null
// for the others). A sleeping wait (`handOver`) may find that a set took them all for it meanwhile.
// WAIT_OBJECT_0, or WAIT_ABANDONED_0 + the index of the first abandoned mutex; none when one cannot be taken.
std::optional<DWORD> takeAll(std::span<const std::shared_ptr<Waitable>> objects, std::span<SyncObject* const> sync,
                             HandOver* handOver);

}  // namespace win::sync
