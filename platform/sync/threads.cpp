/*
 * Runs Windows threads on detached pthreads. CreateThread makes a ThreadObject around an eventfd
 * and hands the new thread a heap StartBlock. The new thread reports its kernel id, waits until
 * its suspend count is zero and then runs the start routine. EndOfThread's destructor ends the
 * thread whether the routine returns or ExitThread unwinds it: it records the exit code and writes
 * the eventfd, which makes the handle signalled. Priorities are stored as Windows values and
 * applied to the kernel thread as nice values.
 */
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "message_queue.h"
#include "thread_object.h"
#include "win/sync.h"

namespace win::sync {
namespace {

// Glibc's threads need far more than the small stacks Windows programs ask for.
constexpr size_t kMinimumStack = 256 * 1024;

// The value -2 is compared by value; the priority calls check for it before any handle lookup.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// This is set only in threads started by threadMain; other threads keep it null and keep their
// priority in unmanagedPriority.
thread_local std::shared_ptr<ThreadObject> currentThread;
// This code, when set, takes precedence over the start routine's return value.
thread_local std::optional<DWORD> exitThreadCode;  // set by ExitThread
thread_local int unmanagedPriority = THREAD_PRIORITY_NORMAL;

// The block is owned by the new thread, which wraps it in a unique_ptr; if pthread_create fails,
// CreateThread deletes it.
struct StartBlock {
    std::shared_ptr<ThreadObject> thread;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

// Signals the thread's end however it ends: by returning or by ExitThread.
class EndOfThread {
public:
    explicit EndOfThread(ThreadObject& thread) : thread_(thread) {}
    // The mutexes and the queue are dealt with before finish signals the handle, so anyone woken
    // by that signal finds them already given up.
    ~EndOfThread() {
        abandonOwnedMutexes();
        endThreadQueue();
        thread_.finish(exitThreadCode.value_or(code));
    }
    DWORD code = 0;

private:
    ThreadObject& thread_;
};

// announce comes before waitUntilResumed because CreateThread blocks in tid(); with
// CREATE_SUSPENDED the wait could not end otherwise.
void* threadMain(void* argument) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(argument));
    currentThread = block->thread;
    block->thread->announce(gettid());
    block->thread->waitUntilResumed();
    EndOfThread end(*block->thread);
    end.code = block->start(block->parameter);
    return nullptr;
}

// Windows priorities as nice values.
int niceFor(int priority) {
    // For example, THREAD_PRIORITY_BELOW_NORMAL (-1) gives nice 5 and THREAD_PRIORITY_HIGHEST (2)
    // gives nice -10.
    if (priority <= THREAD_PRIORITY_IDLE) return 19;
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -20;
    return -5 * priority;
}

// Accepts -2 through 2, idle and time-critical; any other value is rejected.
bool isPriority(int priority) {
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
           priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace

ThreadObject::ThreadObject(int exitFd, bool suspended) : exitFd_(exitFd), suspendCount_(suspended ? 1 : 0) {}

ThreadObject::~ThreadObject() { close(exitFd_); }

pid_t ThreadObject::tid() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return tid_ != 0; });
    return tid_;
}

void ThreadObject::announce(pid_t tid) {
    std::lock_guard lock(mutex_);
    tid_ = tid;
    changed_.notify_all();
}

void ThreadObject::waitUntilResumed() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return suspendCount_ == 0; });
}

// When the count is already 0 it stays 0 and 0 is returned. Only the step down to zero wakes the
// thread.
DWORD ThreadObject::resume() {
    std::lock_guard lock(mutex_);
    DWORD previous = suspendCount_;
    if (suspendCount_ > 0 && --suspendCount_ == 0) changed_.notify_all();
    return previous;
}

// The exit code is stored before ended_, so a caller that sees the thread ended also reads its
// code. The eventfd counter is never read back, so the descriptor stays readable.
void ThreadObject::finish(DWORD exitCode) {
    exitCode_ = exitCode;
    ended_ = true;
    const uint64_t one = 1;
    while (write(exitFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace win::sync

using win::sync::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Any eventfd failure is reported as too many open files, whatever the errno.
    int exitFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (exitFd < 0) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>(exitFd, (flags & CREATE_SUSPENDED) != 0);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Example: a request for 16000 bytes is raised to 262144, which is already a multiple of a
    // 4096-byte page. A size of 0 keeps the pthread default.
    if (stackSize > 0) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = std::max(stackSize, win::sync::kMinimumStack);
        pthread_attr_setstacksize(&attributes, (size + page - 1) / page * page);
    }
    auto* block = new win::sync::StartBlock{thread, start, parameter};
    pthread_t id;
    int error = pthread_create(&id, &attributes, win::sync::threadMain, block);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete block;
        SetLastError(error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_GEN_FAILURE);
        return nullptr;
    }
    // tid() blocks until the new thread has announced itself, even if the thread was created
    // suspended.
    if (threadId) *threadId = static_cast<DWORD>(thread->tid());
    return win::insertHandle(thread);
}

DWORD ResumeThread(HANDLE handle) {
    auto thread = win::lookupHandleAs<ThreadObject>(handle);
    return thread ? thread->resume() : static_cast<DWORD>(-1);
}

void ExitThread(DWORD exitCode) {
    // pthread_exit unwinds threadMain's frame, so EndOfThread's destructor runs and picks up this
    // code.
    win::sync::exitThreadCode = exitCode;
    pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = win::lookupHandleAs<ThreadObject>(handle);
    if (!thread) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = thread->exitCode();
    return TRUE;
}

// The kernel tid serves as the thread id, which matches what CreateThread writes to threadId.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

HANDLE GetCurrentThread() { return win::sync::kCurrentThread; }

BOOL SetThreadPriority(HANDLE handle, int priority) {
    if (!win::sync::isPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pid_t tid;
    if (handle == win::sync::kCurrentThread) {
        tid = static_cast<pid_t>(GetCurrentThreadId());
        if (win::sync::currentThread)
            win::sync::currentThread->priority = priority;
        else
            win::sync::unmanagedPriority = priority;
    } else {
        auto thread = win::lookupHandleAs<ThreadObject>(handle);
        if (!thread) return FALSE;
        thread->priority = priority;
        // tid() may block briefly until a newly created thread has announced itself.
        tid = thread->tid();
    }
    // Raising a priority needs privileges the process may not have: the call is accepted regardless.
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), win::sync::niceFor(priority));
    return TRUE;
}

int GetThreadPriority(HANDLE handle) {
    if (handle == win::sync::kCurrentThread)
        return win::sync::currentThread ? win::sync::currentThread->priority.load() : win::sync::unmanagedPriority;
    auto thread = win::lookupHandleAs<ThreadObject>(handle);
    return thread ? thread->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (milliseconds == INFINITE) {
        // This call never returns; pause sleeps again after each signal handler.
        for (;;) pause();
    }
    // Example: 1500 ms gives {1 s, 500000000 ns}. nanosleep writes the time left back into left,
    // so a sleep interrupted by a signal resumes for the rest only.
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument, unsigned flags,
                         unsigned* threadId) {
    DWORD id = 0;
    HANDLE thread = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stackSize, start, argument, flags, &id);
    // threadId is written only when the thread was created.
    if (thread && threadId) *threadId = id;
    return reinterpret_cast<uintptr_t>(thread);
}
