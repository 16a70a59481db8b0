/*
 * Wraps process-shared robust pthread mutexes and the futex word beneath them. Waits can mark a
 * living holder's word with FUTEX_WAITERS so that the kernel wakes them at its death. They can
 * pass such a wake on through a bell, and move sleepers between futexes. They can also point the
 * thread's robust-list pending entry at a word, so that the thread's death wakes it.
 */
#include "robust_locks.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace win::sync {
namespace {

// The calling thread's robust list, as the C library registered it with the kernel; null without one.
robust_list_head* robustList() {
    // Queried once per thread; pid 0 asks the kernel for the calling thread's own registered head.
    thread_local robust_list_head* const head = [] {
        robust_list_head* registered = nullptr;
        size_t length = 0;
        return syscall(SYS_get_robust_list, 0, &registered, &length) == 0 ? registered : nullptr;
    }();
    return head;
}

}  // namespace

void initialiseRobustLock(pthread_mutex_t& lock) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void lockRobust(pthread_mutex_t& lock) {
    // EOWNERDEAD still leaves the lock held; marking it consistent keeps it usable, rather than
    // unrecoverable once it is unlocked.
    if (pthread_mutex_lock(&lock) == EOWNERDEAD) pthread_mutex_consistent(&lock);
}

uint32_t* robustLockWord(pthread_mutex_t& lock) { return reinterpret_cast<uint32_t*>(&lock.__data.__lock); }

uint32_t showWaiters(uint32_t* word) {
    uint32_t seen = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    // Loops only while a living thread owns the word and the waiters bit is clear. A failed
    // exchange reloads `seen`, so a word freed or marked dead meanwhile ends the loop and comes
    // back as it stands.
    while ((seen & FUTEX_WAITERS) == 0 && (seen & FUTEX_TID_MASK) != 0 && (seen & FUTEX_OWNER_DIED) == 0)
        if (__atomic_compare_exchange_n(word, &seen, seen | FUTEX_WAITERS, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return seen | FUTEX_WAITERS;
    return seen;
}

void hideWaiters(uint32_t* word) { __atomic_fetch_and(word, ~uint32_t{FUTEX_WAITERS}, __ATOMIC_SEQ_CST); }

void wakeAll(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

void answerBell(uint32_t* bell, uint32_t seen) {
    if (__atomic_load_n(bell, __ATOMIC_SEQ_CST) != seen) return;
    // Counted in the two bits above the owner bits, whose lowest is FUTEX_OWNER_DIED.
    __atomic_add_fetch(bell, uint32_t{FUTEX_OWNER_DIED}, __ATOMIC_SEQ_CST);
    wakeAll(bell);
}

void moveSleepers(uint32_t* from, uint32_t* to) {
    // Zero to wake and INT_MAX to requeue moves every sleeper.
    syscall(SYS_futex, from, FUTEX_REQUEUE, 0, reinterpret_cast<void*>(uintptr_t{INT_MAX}), to, 0);
}

// The kernel finds the futex at the pending entry plus the list's offset.
void wakeOnDeath(uint32_t* word) {
    if (robust_list_head* head = robustList())
        __atomic_store_n(&head->list_op_pending,
                         reinterpret_cast<robust_list*>(reinterpret_cast<char*>(word) - head->futex_offset),
                         __ATOMIC_SEQ_CST);
}

void clearWakeOnDeath() {
    if (robust_list_head* head = robustList())
        __atomic_store_n(&head->list_op_pending, static_cast<robust_list*>(nullptr), __ATOMIC_SEQ_CST);
}

}  // namespace win::sync
