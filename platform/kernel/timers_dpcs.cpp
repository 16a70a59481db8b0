// Timers (one timer thread) and DPCs (one DPC thread, at DISPATCH_LEVEL, in queue order).
#include <deque>
#include <set>
#include <thread>

#include "executive.h"

namespace win::kernel {
namespace {

using Clock = std::chrono::steady_clock;

struct DpcQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<PKDPC> queue;
    uint64_t queued = 0;    // DPCs ever queued
    uint64_t finished = 0;  // DPCs run or taken out of the queue
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;
    ~DpcQueue() { stop(); }
    void stop() {
        {
            std::lock_guard guard(lock);
            stopping = true;
            changed.notify_all();
        }
        if (thread.joinable()) thread.join();
        threadId = {};
    }
};

struct TimerQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::set<PKTIMER> armed;
    bool stopping = false;
    std::thread thread;
    ~TimerQueue() { stop(); }
    void stop() {
        {
            std::lock_guard guard(lock);
            stopping = true;
            for (PKTIMER timer : armed) timer->Header.Inserted = 0;
            armed.clear();
            changed.notify_all();
        }
        if (thread.joinable()) thread.join();
    }
};

DpcQueue& dpcs() {
    static DpcQueue queue;
    return queue;
}
TimerQueue& timers() {
    static TimerQueue queue;
    return queue;
}

ULONGLONG monotonic100ns() { return KeQueryInterruptTime(); }

void runDpcs() {
    runAtDispatchPriority();
    DpcQueue& q = dpcs();
    KIRQL passive;
    KeRaiseIrql(DISPATCH_LEVEL, &passive);
    std::unique_lock lock(q.lock);
    for (;;) {
        q.changed.wait(lock, [&] { return q.stopping || !q.queue.empty(); });
        if (q.queue.empty()) break;
        PKDPC dpc = q.queue.front();
        q.queue.pop_front();
        __atomic_store_n(&dpc->Inserted, 0, __ATOMIC_SEQ_CST);
        PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        PVOID context = dpc->DeferredContext, argument1 = dpc->SystemArgument1, argument2 = dpc->SystemArgument2;
        lock.unlock();
        routine(dpc, context, argument1, argument2);
        if (KeGetCurrentIrql() != DISPATCH_LEVEL) bugCheck("a DPC returned at another IRQL");
        lock.lock();
        ++q.finished;
        q.changed.notify_all();
    }
    KeLowerIrql(passive);
}

void ensureDpcThread(DpcQueue& q) {
    if (q.thread.joinable()) return;
    q.stopping = false;
    q.thread = std::thread(runDpcs);
    q.threadId = q.thread.get_id();
}

// Fires every timer that is due; returns the next due time.
std::optional<ULONGLONG> fireDueTimers(TimerQueue& q) {
    ULONGLONG now = monotonic100ns();
    std::optional<ULONGLONG> next;
    for (auto it = q.armed.begin(); it != q.armed.end();) {
        PKTIMER timer = *it;
        if (timer->DueTime > now) {
            next = next ? std::min(*next, timer->DueTime) : timer->DueTime;
            ++it;
            continue;
        }
        {
            std::lock_guard dispatcher(dispatcherLock());
            signalObject(timer->Header);
        }
        if (timer->Dpc) {
            LARGE_INTEGER systemTime;
            KeQuerySystemTime(&systemTime);
            KeInsertQueueDpc(timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.u.LowPart)),
                             reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.u.HighPart)));
        }
        if (timer->Period > 0) {
            // periods keep their phase: the next expiry is one period after the last one due
            timer->DueTime += static_cast<ULONGLONG>(timer->Period) * 10000;
            if (timer->DueTime <= now) timer->DueTime = now + static_cast<ULONGLONG>(timer->Period) * 10000;
            next = next ? std::min(*next, timer->DueTime) : timer->DueTime;
            ++it;
        } else {
            timer->Header.Inserted = 0;
            it = q.armed.erase(it);
        }
    }
    return next;
}

void runTimers() {
    runAtDispatchPriority();
    TimerQueue& q = timers();
    std::unique_lock lock(q.lock);
    while (!q.stopping) {
        auto next = fireDueTimers(q);
        if (!next) {
            q.changed.wait(lock);
            continue;
        }
        ULONGLONG now = monotonic100ns();
        if (*next > now) q.changed.wait_for(lock, std::chrono::nanoseconds((*next - now) * 100));
    }
}

}  // namespace

bool onDpcThread() { return std::this_thread::get_id() == dpcs().threadId; }

void stopExecutiveThreads() {
    timers().stop();
    dpcs().stop();
}

size_t executiveThreadCount() { return (timers().thread.joinable() ? 1 : 0) + (dpcs().thread.joinable() ? 1 : 0); }

}  // namespace win::kernel

using namespace win::kernel;

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    *dpc = {};
    dpc->Type = 19;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
    DpcQueue& q = dpcs();
    std::lock_guard lock(q.lock);
    if (dpc->Inserted) return FALSE;
    ensureDpcThread(q);
    dpc->Inserted = 1;
    dpc->SystemArgument1 = systemArgument1;
    dpc->SystemArgument2 = systemArgument2;
    q.queue.push_back(dpc);
    ++q.queued;
    q.changed.notify_all();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
    DpcQueue& q = dpcs();
    std::lock_guard lock(q.lock);
    if (!dpc->Inserted) return FALSE;
    std::erase(q.queue, dpc);
    dpc->Inserted = 0;
    ++q.finished;
    q.changed.notify_all();
    return TRUE;
}

void KeFlushQueuedDpcs() {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) bugCheck("KeFlushQueuedDpcs at DISPATCH_LEVEL");
    DpcQueue& q = dpcs();
    std::unique_lock lock(q.lock);
    uint64_t target = q.queued;
    q.changed.wait(lock, [&] { return q.finished >= target || !q.thread.joinable(); });
}

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
    *timer = {};
    timer->Header.Type = type == SynchronizationTimer ? kSynchronizationTimerType : kNotificationTimerType;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc) {
    if (period < 0) bugCheck("KeSetTimerEx with a negative period");
    TimerQueue& q = timers();
    std::lock_guard lock(q.lock);
    BOOLEAN wasSet = timer->Header.Inserted;
    {
        std::lock_guard dispatcher(dispatcherLock());
        timer->Header.SignalState = 0;
    }
    auto deadline = *deadlineOf(&dueTime);
    auto fromNow = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    timer->DueTime = monotonic100ns() + static_cast<ULONGLONG>(std::max<int64_t>(fromNow, 0) / 100);
    timer->Period = period;
    timer->Dpc = dpc;
    timer->Header.Inserted = 1;
    ++timer->Generation;
    q.armed.insert(timer);
    if (!q.thread.joinable()) {
        q.stopping = false;
        q.thread = std::thread(runTimers);
    }
    q.changed.notify_all();
    return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    TimerQueue& q = timers();
    std::lock_guard lock(q.lock);
    BOOLEAN wasSet = timer->Header.Inserted;
    q.armed.erase(timer);
    timer->Header.Inserted = 0;
    ++timer->Generation;
    return wasSet;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
    std::lock_guard lock(dispatcherLock());
    return timer->Header.SignalState > 0;
}
