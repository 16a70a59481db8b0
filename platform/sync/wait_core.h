// The wait loop shared by WaitFor*, MsgWaitFor* and thread handles.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "win/base.h"

namespace win::sync {

using Waitables = std::vector<std::shared_ptr<Waitable>>;

// The objects behind the handles; false with the error set (WAIT_FAILED for the caller) if the count
// is 0 or above MAXIMUM_WAIT_OBJECTS (unless `allowNone`), or a handle names nothing waitable.
bool resolveWaitables(DWORD count, const HANDLE* handles, bool allowNone, Waitables& objects);

// Waits until one object (or all of them) is taken or the time runs out. WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i or WAIT_TIMEOUT; WAIT_FAILED with ERROR_INVALID_PARAMETER when a wait for all
// names one object twice (by one handle or two).
DWORD waitForObjects(std::span<const std::shared_ptr<Waitable>> objects, bool all, DWORD milliseconds);

}  // namespace win::sync
