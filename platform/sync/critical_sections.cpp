/*
 * Backs each critical section with a heap-allocated std::recursive_mutex stored in `impl`, so the
 * owning thread may enter again as long as every enter is matched by a leave.
 */
#include <mutex>

#include "win/sync.h"

namespace {
std::recursive_mutex& mutexOf(LPCRITICAL_SECTION section) { return *static_cast<std::recursive_mutex*>(section->impl); }
}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) { section->impl = new std::recursive_mutex; }

void EnterCriticalSection(LPCRITICAL_SECTION section) { mutexOf(section).lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return mutexOf(section).try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { mutexOf(section).unlock(); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    // Frees the mutex and clears `impl`; the section must be initialized again before its next
    // use.
    delete &mutexOf(section);
    section->impl = nullptr;
}
