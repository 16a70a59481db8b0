// Events and waits on dispatcher objects (events, timers, threads).
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <thread>
#include <time.h>
#include <vector>

#include "executive.h"

namespace win::kernel {
namespace {
std::condition_variable_any& waitersChanged() {
    static std::condition_variable_any changed;
    return changed;
}

bool isSynchronizationType(UCHAR type) { return type == kSynchronizationEventType || type == kSynchronizationTimerType; }

// A wait for any of its objects, while it lasts: a synchronization object signalled meanwhile may be handed to it.
struct PendingWait {
    std::span<PVOID const> objects;
    std::optional<ULONG> handed;  // the index of the object handed to it
};

// In the order the waits began, under dispatcherLock.
std::vector<PendingWait*>& pendingWaits() {
    static std::vector<PendingWait*> waits;
    return waits;
}

class PendingWaitEntry {
public:
    explicit PendingWaitEntry(PendingWait& wait) : wait_(wait) { pendingWaits().push_back(&wait_); }
    ~PendingWaitEntry() { std::erase(pendingWaits(), &wait_); }
    PendingWaitEntry(const PendingWaitEntry&) = delete;
    PendingWaitEntry& operator=(const PendingWaitEntry&) = delete;

private:
    PendingWait& wait_;
};

// Gives the signal of a synchronization object to the longest wait for it, which ends with it at once; false
// when nobody waits for it.
bool handToWaiter(DISPATCHER_HEADER& header) {
    for (PendingWait* wait : pendingWaits()) {
        if (wait->handed) continue;
        const auto named = std::find(wait->objects.begin(), wait->objects.end(), &header);
        if (named == wait->objects.end()) continue;
        wait->handed = static_cast<ULONG>(named - wait->objects.begin());
        return true;
    }
    return false;
}

// Takes the signal of a signalled object (a synchronization object is reset by the wait that takes it).
bool tryTake(DISPATCHER_HEADER& header) {
    if (header.SignalState <= 0) return false;
    if (isSynchronizationType(header.Type)) header.SignalState = 0;
    return true;
}

// A notification object signalled since the wait saw `signalCount` released it, though it was cleared before the
// waiter ran.
bool takeOrSignalledSince(DISPATCHER_HEADER& header, ULONG signalCount) {
    return tryTake(header) || (!isSynchronizationType(header.Type) && header.SignalCount != signalCount);
}

void checkWaitAllowed(const LARGE_INTEGER* timeout) {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL && !(timeout && timeout->QuadPart == 0))
        bugCheck("a wait at DISPATCH_LEVEL");
}
}  // namespace

std::mutex& dispatcherLock() {
    static std::mutex lock;
    return lock;
}

void notifyWaiters() { waitersChanged().notify_all(); }

void signalObject(DISPATCHER_HEADER& header) {
    if (!isSynchronizationType(header.Type) || !handToWaiter(header)) header.SignalState = 1;
    ++header.SignalCount;
    notifyWaiters();
}

ULONGLONG systemTime100ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    constexpr ULONGLONG kEpochDifference = 116444736000000000ULL;  // 1601 to 1970 in 100 ns
    return kEpochDifference + static_cast<ULONGLONG>(now.tv_sec) * 10000000ULL + now.tv_nsec / 100;
}

std::optional<std::chrono::steady_clock::time_point> deadlineOf(const LARGE_INTEGER* timeout) {
    if (!timeout) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    LONGLONG value = timeout->QuadPart;
    if (value <= 0) return now + std::chrono::nanoseconds(-value * 100);
    LONGLONG remaining = value - static_cast<LONGLONG>(systemTime100ns());
    return now + std::chrono::nanoseconds(remaining > 0 ? remaining * 100 : 0);
}

}  // namespace win::kernel

using namespace win::kernel;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    event->Header = {};
    event->Header.Type = type == SynchronizationEvent ? kSynchronizationEventType : kNotificationEventType;
    event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
    std::lock_guard lock(dispatcherLock());
    LONG previous = event->Header.SignalState;
    signalObject(event->Header);
    return previous;
}

void KeClearEvent(PRKEVENT event) {
    std::lock_guard lock(dispatcherLock());
    event->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT event) {
    std::lock_guard lock(dispatcherLock());
    return std::exchange(event->Header.SignalState, 0);
}

LONG KeReadStateEvent(PRKEVENT event) {
    std::lock_guard lock(dispatcherLock());
    return event->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
    PVOID objects[1] = {object};
    return KeWaitForMultipleObjects(1, objects, WaitAny, reason, mode, alertable, timeout, nullptr);
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER timeout, PKWAIT_BLOCK) {
    checkWaitAllowed(timeout);
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS_KERNEL) bugCheck("KeWaitForMultipleObjects with a bad count");
    auto deadline = deadlineOf(timeout);
    auto header = [&](ULONG i) -> DISPATCHER_HEADER& { return *static_cast<DISPATCHER_HEADER*>(objects[i]); };
    std::unique_lock lock(dispatcherLock());
    std::array<ULONG, MAXIMUM_WAIT_OBJECTS_KERNEL> signalCounts;
    for (ULONG i = 0; i < count; ++i) signalCounts[i] = header(i).SignalCount;
    PendingWait pending{{objects, count}, std::nullopt};
    std::optional<PendingWaitEntry> entry;
    if (waitType == WaitAny) entry.emplace(pending);
    // The object a wait for any ends with: one handed to it, else the first signalled.
    auto takeAny = [&]() -> std::optional<NTSTATUS> {
        if (pending.handed) return STATUS_WAIT_0 + static_cast<NTSTATUS>(*pending.handed);
        for (ULONG i = 0; i < count; ++i)
            if (takeOrSignalledSince(header(i), signalCounts[i])) return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
        return std::nullopt;
    };
    for (;;) {
        if (waitType == WaitAny) {
            if (auto status = takeAny()) return *status;
        } else {
            bool all = true;
            for (ULONG i = 0; i < count && all; ++i) all = header(i).SignalState > 0;
            if (all) {
                for (ULONG i = 0; i < count; ++i) tryTake(header(i));
                return STATUS_SUCCESS;
            }
        }
        if (!deadline) waitersChanged().wait(lock);
        else if (waitersChanged().wait_until(lock, *deadline) == std::cv_status::timeout &&
                 std::chrono::steady_clock::now() >= *deadline) {
            // one last look: a signal may have come with the time-out
            if (waitType == WaitAny)
                if (auto status = takeAny()) return *status;
            return STATUS_TIMEOUT;
        }
    }
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    checkWaitAllowed(interval);
    auto deadline = deadlineOf(interval);
    if (deadline) std::this_thread::sleep_until(*deadline);
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
    currentTime->QuadPart = static_cast<LONGLONG>(systemTime100ns());
}

ULONGLONG KeQueryInterruptTime() {
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() / 100);
}

void KeQueryTickCount(PLARGE_INTEGER tickCount) {
    tickCount->QuadPart = static_cast<LONGLONG>(KeQueryInterruptTime() / KeQueryTimeIncrement());
}

ULONG KeQueryTimeIncrement() { return 156250; }  // 15.625 ms per tick
