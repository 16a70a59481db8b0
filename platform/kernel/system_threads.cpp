// System threads: thread objects that can be waited on, counted references, PsTerminateSystemThread.
#include <sched.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

#include "executive.h"

struct KTHREAD {
    DISPATCHER_HEADER Header{};  // signalled when the thread has ended
    std::atomic<LONG> references{1};
    PKSTART_ROUTINE start = nullptr;
    PVOID context = nullptr;
    KPRIORITY priority = 8;
    pid_t threadId = 0;
};

namespace win::kernel {
namespace {
std::atomic<size_t> runningThreads{0};
thread_local PKTHREAD currentThread = nullptr;

// Unwinds a system thread from PsTerminateSystemThread back to its start wrapper.
struct ThreadTermination {
    NTSTATUS status;
};

void threadMain(PKTHREAD thread) {
    currentThread = thread;
    thread->threadId = static_cast<pid_t>(syscall(SYS_gettid));
    try {
        thread->start(thread->context);
    } catch (const ThreadTermination&) {
    }
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) bugCheck("a system thread ended above PASSIVE_LEVEL");
    --runningThreads;  // before the signal: whoever waited for the end counts it gone
    {
        std::lock_guard lock(dispatcherLock());
        thread->Header.Inserted = 1;
        signalObject(thread->Header);
    }
    dereferenceThread(thread);
}
}  // namespace

void referenceThread(PKTHREAD thread) { ++thread->references; }

void dereferenceThread(PKTHREAD thread) {
    if (--thread->references == 0) delete thread;
}

bool isThreadObject(PVOID object) { return static_cast<DISPATCHER_HEADER*>(object)->Type == kThreadType; }

size_t runningSystemThreadCount() { return runningThreads; }

size_t liveSystemThreads() { return runningThreads + executiveThreadCount(); }

[[noreturn]] void terminateCurrentThread(NTSTATUS status) { throw ThreadTermination{status}; }

}  // namespace win::kernel

using namespace win::kernel;

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID clientId,
                              PKSTART_ROUTINE startRoutine, PVOID startContext) {
    auto thread = new KTHREAD{};  // value-initialized: the dispatcher header starts not signalled
    thread->Header.Type = kThreadType;
    thread->start = startRoutine;
    thread->context = startContext;
    referenceThread(thread);  // the handle's
    ++runningThreads;
    try {
        std::thread(threadMain, thread).detach();
    } catch (const std::system_error&) {
        --runningThreads;
        delete thread;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *threadHandle = insertKernelHandle(thread);
    if (clientId) *clientId = {nullptr, nullptr};
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
    if (!currentThread) bugCheck("PsTerminateSystemThread outside a system thread");
    terminateCurrentThread(exitStatus);
}

PKTHREAD KeGetCurrentThread() { return currentThread; }

HANDLE PsGetCurrentThreadId() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(syscall(SYS_gettid))); }
HANDLE PsGetCurrentProcessId() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())); }

void win::kernel::applyThreadPriority(pid_t thread, KPRIORITY priority) {
    sched_param parameters{};
    const bool realtime = priority >= LOW_REALTIME_PRIORITY;
    parameters.sched_priority = realtime ? 1 + priority - LOW_REALTIME_PRIORITY : 0;
    sched_setscheduler(thread, realtime ? SCHED_FIFO : SCHED_OTHER, &parameters);
}

void win::kernel::runAtDispatchPriority() { applyThreadPriority(0, kDispatchLevelPriority); }

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    if (!thread) return 0;
    if (thread->threadId) win::kernel::applyThreadPriority(thread->threadId, priority);
    return std::exchange(thread->priority, priority);
}
