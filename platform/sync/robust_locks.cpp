#include "robust_locks.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace win::sync {
namespace {

// The calling thread's robust list, as the C library registered it with the kernel; null without one.
robust_list_head* robustList() {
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
    if (pthread_mutex_lock(&lock) == EOWNERDEAD) pthread_mutex_consistent(&lock);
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
