// What the parts of the executive share: the dispatcher lock, time conversion and the kernel handle table.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "win/kernel.h"
#include "win/registry.h"

namespace win::kernel {

// Dispatcher objects (events, timers, threads) change state under this lock and wake every waiter.
std::mutex& dispatcherLock();
void notifyWaiters();  // with dispatcherLock held
// With dispatcherLock held. A synchronization object's signal goes to the longest wait for any that names it,
// if one does, and leaves the object unsignalled.
void signalObject(DISPATCHER_HEADER& header);

constexpr UCHAR kNotificationEventType = 0;
constexpr UCHAR kSynchronizationEventType = 1;
constexpr UCHAR kThreadType = 6;
constexpr UCHAR kNotificationTimerType = 8;
constexpr UCHAR kSynchronizationTimerType = 9;

// A wait's end: nullopt waits without end. Negative kernel times are relative, positive absolute.
std::optional<std::chrono::steady_clock::time_point> deadlineOf(const LARGE_INTEGER* timeout);
ULONGLONG systemTime100ns();

// A stop of the host for a broken rule of the kernel (a wait at DISPATCH_LEVEL, a wrong pool tag).
[[noreturn]] void bugCheck(const std::string& reason);
// The debug sink's line writer (DbgPrint and the host's reports).
void debugOutput(const std::string& text);

// Thread priorities on the host's scheduler (thread 0: the calling thread): priorities from
// LOW_REALTIME_PRIORITY up run first-in first-out above every ordinary thread, as the executive (timer and DPC)
// thread does above them (DISPATCH_LEVEL). Kept as it is when the process may not raise it.
void applyThreadPriority(pid_t thread, KPRIORITY priority);
constexpr KPRIORITY kDispatchLevelPriority = 32;

// Kernel handles: registry keys, thread objects, file objects.
struct FileHandleObject {
    PFILE_OBJECT file;
};
using HandleObject = std::variant<HKEY, PKTHREAD, FileHandleObject>;
HANDLE insertKernelHandle(HandleObject object);
std::optional<HandleObject> lookupKernelHandle(HANDLE handle);
std::optional<HandleObject> removeKernelHandle(HANDLE handle);

// Thread objects are counted: the thread itself holds one reference, each handle and ObReference another.
void referenceThread(PKTHREAD thread);
void dereferenceThread(PKTHREAD thread);
bool isThreadObject(PVOID object);

// The executive thread (timer expiry and DPCs) is started on first use and stopped here.
void stopExecutiveThreads();
bool onDpcThread();
// Whether an armed timer or a queued DPC lies in [begin, begin + size): memory that holds one may not be freed.
bool timerOrDpcWithin(const void* begin, size_t size);
size_t executiveThreadCount();
size_t runningSystemThreadCount();

}  // namespace win::kernel
