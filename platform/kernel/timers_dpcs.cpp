// Timers and DPCs on one executive thread: it expires due timers, queues their DPCs and runs DPCs one at a time
// in queue order at DISPATCH_LEVEL, so a timer's DPC runs right after its expiry with no thread switch.
#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <thread>

#include "executive.h"

namespace win::kernel {
namespace {

using Clock = std::chrono::steady_clock;

struct ExecutiveThread {
    std::mutex lock;
    std::condition_variable work;      // the thread's wake-up: a DPC queued, a timer set or cancelled, stop
    std::condition_variable progress;  // a DPC ran or left the queue
    std::deque<PKDPC> dpcs;
    std::set<PKTIMER> armed;
    uint64_t queued = 0;    // DPCs ever queued
    uint64_t finished = 0;  // DPCs run or taken out of the queue
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;
    ~ExecutiveThread() { stop(); }
    void stop() {
        {
            std::lock_guard guard(lock);
            stopping = true;
            for (PKTIMER timer : armed) timer->Header.Inserted = 0;
            armed.clear();
            work.notify_one();
        }
        if (thread.joinable()) thread.join();
        threadId = {};
        progress.notify_all();
    }
};

ExecutiveThread& executiveThread() {
    static ExecutiveThread state;
    return state;
}

ULONGLONG monotonic100ns() { return KeQueryInterruptTime(); }

// With the lock held.
bool queueDpc(ExecutiveThread& executive, PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
    if (dpc->Inserted) return false;
    dpc->Inserted = 1;
    dpc->SystemArgument1 = systemArgument1;
    dpc->SystemArgument2 = systemArgument2;
    executive.dpcs.push_back(dpc);
    ++executive.queued;
    return true;
}

// Signals every timer that is due and queues its DPC; returns the next due time. With the lock held.
std::optional<ULONGLONG> fireDueTimers(ExecutiveThread& executive) {
    ULONGLONG now = monotonic100ns();
    std::optional<ULONGLONG> next;
    for (auto it = executive.armed.begin(); it != executive.armed.end();) {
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
            queueDpc(executive, timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.u.LowPart)),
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
            it = executive.armed.erase(it);
        }
    }
    return next;
}

// Runs the DPC at the head of the queue with the lock released.
void runFirstDpc(ExecutiveThread& executive, std::unique_lock<std::mutex>& lock) {
    PKDPC dpc = executive.dpcs.front();
    executive.dpcs.pop_front();
    __atomic_store_n(&dpc->Inserted, 0, __ATOMIC_SEQ_CST);
    PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    PVOID context = dpc->DeferredContext, argument1 = dpc->SystemArgument1, argument2 = dpc->SystemArgument2;
    lock.unlock();
    routine(dpc, context, argument1, argument2);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) bugCheck("a DPC returned at another IRQL");
    lock.lock();
    ++executive.finished;
    executive.progress.notify_all();
}

// Until stopped and drained: due timers first, then one queued DPC, else sleep until the next due time.
void runExecutive() {
    runAtDispatchPriority();
    ExecutiveThread& executive = executiveThread();
    KIRQL passive;
    KeRaiseIrql(DISPATCH_LEVEL, &passive);
    std::unique_lock lock(executive.lock);
    while (!executive.stopping || !executive.dpcs.empty()) {
        auto next = fireDueTimers(executive);
        if (!executive.dpcs.empty()) {
            runFirstDpc(executive, lock);
        } else if (!next) {  // with the queue empty the loop runs only while not stopping
            executive.work.wait(lock);
        } else if (ULONGLONG now = monotonic100ns(); *next > now) {
            executive.work.wait_for(lock, std::chrono::nanoseconds((*next - now) * 100));
        }
    }
    KeLowerIrql(passive);
}

// With the lock held.
void ensureThread(ExecutiveThread& executive) {
    if (executive.thread.joinable()) return;
    executive.stopping = false;
    executive.thread = std::thread(runExecutive);
    executive.threadId = executive.thread.get_id();
}

}  // namespace

bool onDpcThread() { return std::this_thread::get_id() == executiveThread().threadId; }

bool timerOrDpcWithin(const void* begin, size_t size) {
    const auto within = [&](const void* object) {
        return std::less_equal<>()(begin, object) && std::less<>()(object, static_cast<const char*>(begin) + size);
    };
    ExecutiveThread& executive = executiveThread();
    std::lock_guard lock(executive.lock);
    return std::ranges::any_of(executive.armed, within) || std::ranges::any_of(executive.dpcs, within);
}

void stopExecutiveThreads() { executiveThread().stop(); }

size_t executiveThreadCount() { return executiveThread().thread.joinable() ? 1 : 0; }

}  // namespace win::kernel

using namespace win::kernel;

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    *dpc = {};
    dpc->Type = 19;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
    ExecutiveThread& executive = executiveThread();
    std::lock_guard lock(executive.lock);
    if (!queueDpc(executive, dpc, systemArgument1, systemArgument2)) return FALSE;
    ensureThread(executive);
    executive.work.notify_one();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
    ExecutiveThread& executive = executiveThread();
    std::lock_guard lock(executive.lock);
    if (!dpc->Inserted) return FALSE;
    std::erase(executive.dpcs, dpc);
    dpc->Inserted = 0;
    ++executive.finished;
    executive.progress.notify_all();
    return TRUE;
}

void KeFlushQueuedDpcs() {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) bugCheck("KeFlushQueuedDpcs at DISPATCH_LEVEL");
    ExecutiveThread& executive = executiveThread();
    std::unique_lock lock(executive.lock);
    uint64_t target = executive.queued;
    executive.progress.wait(lock, [&] { return executive.finished >= target || !executive.thread.joinable(); });
}

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
    *timer = {};
    timer->Header.Type = type == SynchronizationTimer ? kSynchronizationTimerType : kNotificationTimerType;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc) {
    if (period < 0) bugCheck("KeSetTimerEx with a negative period");
    ExecutiveThread& executive = executiveThread();
    std::lock_guard lock(executive.lock);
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
    executive.armed.insert(timer);
    ensureThread(executive);
    executive.work.notify_one();
    return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    ExecutiveThread& executive = executiveThread();
    std::lock_guard lock(executive.lock);
    BOOLEAN wasSet = timer->Header.Inserted;
    executive.armed.erase(timer);
    timer->Header.Inserted = 0;
    ++timer->Generation;
    executive.work.notify_one();
    return wasSet;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
    std::lock_guard lock(dispatcherLock());
    return timer->Header.SignalState > 0;
}
