// The executive in-process: waits, timers and DPCs, IRQL rules, pool accounting, strings, debug output.
#include <sched.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "testsupport/futex_sleepers.h"
#include "testsupport/realtime_priority.h"
#include "win/kernel.h"

namespace {

using namespace std::chrono_literals;

LARGE_INTEGER relativeMs(LONGLONG ms) {
    LARGE_INTEGER due;
    due.QuadPart = -ms * 10000;
    return due;
}

TEST(KernelWaits, EventsAndTimeOuts) {
    KEVENT notification, synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, TRUE);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT)
        << "a synchronization event is reset by the wait that takes it";
    KeSetEvent(&notification, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&notification), 1) << "a notification event stays set";

    PVOID both[] = {&synchronization, &notification};
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr), STATUS_WAIT_1);
    KeClearEvent(&notification);
    auto start = std::chrono::steady_clock::now();
    LARGE_INTEGER timeout = relativeMs(50);
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr), STATUS_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        KeSetEvent(&synchronization, IO_NO_INCREMENT, FALSE);
    });
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    setter.join();
}

TEST(KernelWaits, NotificationEventSetAndClearedAtOnceReleasesEveryWaiter) {
    constexpr int kRounds = 30;
    constexpr int kWaiters = 8;
    std::array<KEVENT, kRounds> pulses;
    for (KEVENT& pulse : pulses) KeInitializeEvent(&pulse, NotificationEvent, FALSE);
    std::atomic<int> released{0};
    std::vector<std::pair<pid_t, pid_t>> sleepers;
    auto waiters = testsupport::startThreads(
        kWaiters,
        [&] {
            for (KEVENT& pulse : pulses) {
                LARGE_INTEGER timeout = relativeMs(10000);
                EXPECT_EQ(KeWaitForSingleObject(&pulse, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
                ++released;
            }
        },
        sleepers);
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(testsupport::allAsleepOnFutex(sleepers)) << "round " << round;
        KeSetEvent(&pulses[round], IO_NO_INCREMENT, FALSE);
        KeClearEvent(&pulses[round]);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (released < kWaiters * (round + 1) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(released, kWaiters * (round + 1)) << "round " << round;
        if (released != kWaiters * (round + 1)) break;
    }
    for (KEVENT& pulse : pulses) KeSetEvent(&pulse, IO_NO_INCREMENT, FALSE);  // lets a waiter left behind end
    for (auto& waiter : waiters) waiter.join();
}

// A set of a synchronization event goes to one of the threads asleep on it at once: a clear right after it
// takes nothing back, and the others sleep on.
TEST(KernelWaits, SynchronizationEventSetAndClearedAtOnceReleasesOneWaiter) {
    constexpr int kRounds = 15;
    constexpr int kWaiters = 4;
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    std::atomic<bool> stop{false};
    std::atomic<int> released{0};
    std::atomic<int> ended{0};
    std::vector<std::pair<pid_t, pid_t>> sleepers;
    auto waiters = testsupport::startThreads(
        kWaiters,
        [&] {
            LARGE_INTEGER timeout = relativeMs(10000);
            while (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS && !stop)
                ++released;
            ++ended;
        },
        sleepers);
    for (int round = 0; round <= kRounds; ++round) {
        if (!testsupport::allAsleepOnFutex(sleepers)) {
            ADD_FAILURE() << "not every waiter asleep in round " << round;
            break;
        }
        EXPECT_EQ(released, round) << "released by round " << round - 1;  // one, and no more
        if (released != round || round == kRounds) break;
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        KeClearEvent(&event);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (released == round && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    stop = true;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ended < kWaiters && std::chrono::steady_clock::now() < deadline) {
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    for (auto& waiter : waiters) waiter.join();
}

struct DpcProbe {
    KDPC dpc;
    std::atomic<int> runs{0};
    std::atomic<int> wrongIrql{0};
    std::atomic<std::thread::id> thread;
    std::chrono::milliseconds sleep{0};
};

void probeRoutine(PKDPC, PVOID context, PVOID, PVOID) {
    auto probe = static_cast<DpcProbe*>(context);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) ++probe->wrongIrql;
    probe->thread = std::this_thread::get_id();
    std::this_thread::sleep_for(probe->sleep);
    ++probe->runs;
}

TEST(KernelTimers, PeriodicTimerQueuesItsDpcAtDispatchLevelUntilCancelled) {
    DpcProbe probe;
    KTIMER timer;
    KeInitializeDpc(&probe.dpc, probeRoutine, &probe);
    KeInitializeTimerEx(&timer, NotificationTimer);
    auto set = std::chrono::steady_clock::now();
    EXPECT_FALSE(KeSetTimerEx(&timer, relativeMs(5), 10, &probe.dpc));
    std::this_thread::sleep_for(120ms);
    EXPECT_TRUE(KeCancelTimer(&timer));
    auto periodsUntilCancel = (std::chrono::steady_clock::now() - set) / 10ms;
    KeFlushQueuedDpcs();
    int runs = probe.runs;
    EXPECT_GE(runs, 5);
    EXPECT_LE(runs, periodsUntilCancel + 1) << "no more than one run per period while the timer was set";
    EXPECT_EQ(probe.wrongIrql, 0);
    EXPECT_NE(probe.thread.load(), std::this_thread::get_id());
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(probe.runs, runs) << "no DPC after the cancel and the flush";
    EXPECT_FALSE(KeCancelTimer(&timer));
    EXPECT_TRUE(KeReadStateTimer(&timer));
}

TEST(KernelTimers, OneShotTimerSignalsItsWaiters) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, relativeMs(20), nullptr);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(KeCancelTimer(&timer)) << "a timer that fired is no longer set";
}

// How long until the probe's DPC has run once, or nullopt after the limit.
std::optional<std::chrono::milliseconds> untilRun(const DpcProbe& probe, std::chrono::steady_clock::time_point from) {
    while (probe.runs == 0) {
        if (std::chrono::steady_clock::now() - from > 5s) return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
}

TEST(KernelTimers, ThreadSleepingTowardsAFarTimerServesEarlierWorkOnTime) {
    KTIMER far;
    KeInitializeTimer(&far);
    KeSetTimer(&far, relativeMs(60000), nullptr);
    std::this_thread::sleep_for(20ms);  // the executive thread now sleeps towards the far timer

    DpcProbe queued;
    KeInitializeDpc(&queued.dpc, probeRoutine, &queued);
    auto start = std::chrono::steady_clock::now();
    KeInsertQueueDpc(&queued.dpc, nullptr, nullptr);
    auto queuedAfter = untilRun(queued, start);
    ASSERT_TRUE(queuedAfter) << "a DPC queued meanwhile runs at once";
    EXPECT_LT(*queuedAfter, 1s);

    DpcProbe timed;
    KTIMER near;
    KeInitializeDpc(&timed.dpc, probeRoutine, &timed);
    KeInitializeTimer(&near);
    start = std::chrono::steady_clock::now();
    KeSetTimer(&near, relativeMs(30), &timed.dpc);
    auto timedAfter = untilRun(timed, start);
    ASSERT_TRUE(timedAfter) << "a timer due before the far one fires at its own time";
    EXPECT_GE(*timedAfter, 29ms);
    EXPECT_LT(*timedAfter, 1s);
    EXPECT_TRUE(KeReadStateTimer(&near));
    EXPECT_FALSE(KeReadStateTimer(&far));

    EXPECT_EQ(timed.thread.load(), queued.thread.load()) << "a timer's DPC runs on the DPC thread";
    EXPECT_TRUE(KeCancelTimer(&far));
}

TEST(KernelDpcs, QueuedOnceAndFlushWaitsForOneRunning) {
    DpcProbe slow;
    slow.sleep = 50ms;
    KeInitializeDpc(&slow.dpc, probeRoutine, &slow);
    DpcProbe other;
    KeInitializeDpc(&other.dpc, probeRoutine, &other);
    EXPECT_TRUE(KeInsertQueueDpc(&slow.dpc, nullptr, nullptr));
    EXPECT_TRUE(KeInsertQueueDpc(&other.dpc, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&other.dpc, nullptr, nullptr)) << "already queued";
    KeFlushQueuedDpcs();
    EXPECT_EQ(slow.runs, 1);
    EXPECT_EQ(other.runs, 1);
    EXPECT_EQ(slow.thread.load(), other.thread.load()) << "DPCs share one thread";
}

TEST(KernelTimersDeathTest, DeletingADeviceWhoseExtensionHoldsAnArmedTimerStopsTheHost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto deleteWithTimer = [](bool cancelFirst) {
        PDRIVER_OBJECT driver = win::kernel::createDriverObject(u"TimerOwner");
        PDEVICE_OBJECT device = nullptr;
        if (IoCreateDevice(driver, sizeof(KTIMER), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device) != STATUS_SUCCESS)
            return;
        auto* timer = static_cast<PKTIMER>(device->DeviceExtension);
        KeInitializeTimerEx(timer, NotificationTimer);
        KeSetTimerEx(timer, relativeMs(60000), 0, nullptr);
        if (cancelFirst) KeCancelTimer(timer);
        IoDeleteDevice(device);
        win::kernel::deleteDriverObject(driver);
    };
    deleteWithTimer(true);
    EXPECT_DEATH(deleteWithTimer(false), "extension holds an armed timer");
}

TEST(KernelIrql, SpinLocksRaiseAndRestore) {
    KSPIN_LOCK lock, inner;
    KeInitializeSpinLock(&lock);
    KeInitializeSpinLock(&inner);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_FALSE(KeTestSpinLock(&lock));
    KeAcquireSpinLockAtDpcLevel(&inner);
    KeReleaseSpinLockFromDpcLevel(&inner);
    LARGE_INTEGER zero{};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT)
        << "a zero time-out only looks, which DISPATCH_LEVEL allows";
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(KeTestSpinLock(&lock));
}

TEST(KernelIrqlDeathTest, BlockingWaitAtDispatchLevelStopsTheHost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KEVENT event;
            KeInitializeEvent(&event, NotificationEvent, TRUE);
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        },
        "a wait at DISPATCH_LEVEL");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KeFlushQueuedDpcs();
        },
        "DISPATCH_LEVEL");
}

constexpr ULONG tagOf(const char (&text)[5]) {
    return static_cast<ULONG>(text[0]) | static_cast<ULONG>(text[1]) << 8 | static_cast<ULONG>(text[2]) << 16 |
           static_cast<ULONG>(text[3]) << 24;
}

TEST(KernelPool, CountsLiveBlocksPerTagAndFailsOnRequest) {
    const ULONG tag = tagOf("TstA");
    PVOID a = ExAllocatePoolWithTag(NonPagedPool, 10, tag);
    PVOID b = ExAllocatePoolWithTag(PagedPool, 30, tag);
    ASSERT_TRUE(a && b);
    auto usage = win::kernel::poolUsage();
    ASSERT_TRUE(usage.count("TstA"));
    EXPECT_EQ(usage["TstA"].allocations, 2u);
    EXPECT_EQ(usage["TstA"].bytes, 40u);
    ExFreePoolWithTag(a, tag);
    ExFreePool(b);
    EXPECT_FALSE(win::kernel::poolUsage().count("TstA"));

    win::kernel::failPoolAllocation(tag, 2);
    PVOID first = ExAllocatePoolWithTag(NonPagedPool, 8, tag);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, tag), nullptr) << "the second from now fails";
    PVOID third = ExAllocatePoolWithTag(NonPagedPool, 8, tag);
    EXPECT_NE(third, nullptr) << "only once";
    ExFreePool(first);
    ExFreePool(third);
}

TEST(KernelPoolDeathTest, FreeWithAnotherTagStopsTheHost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 8, tagOf("Good")), tagOf("Evil")),
                 "tag Evil for a block of tag Good");
}

// Starts a system thread running `routine` and references its thread object; its handle is closed by then.
void startSystemThread(PKSTART_ROUTINE routine, PVOID& thread, HANDLE& closedHandle) {
    ASSERT_EQ(PsCreateSystemThread(&closedHandle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, nullptr),
              STATUS_SUCCESS);
    ASSERT_EQ(ObReferenceObjectByHandle(closedHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    ZwClose(closedHandle);
}

TEST(KernelThreads, SystemThreadIsWaitedOnAndTerminates) {
    static std::atomic<bool> pastTerminate{false};
    static KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    PVOID thread;
    HANDLE handle;
    ASSERT_NO_FATAL_FAILURE(startSystemThread(
        [](PVOID) {
            KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
            PsTerminateSystemThread(STATUS_SUCCESS);
            pastTerminate = true;
        },
        thread, handle));
    LARGE_INTEGER shortWait = relativeMs(20);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &shortWait), STATUS_TIMEOUT);
    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
    EXPECT_FALSE(pastTerminate);
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
}

// DPCs run above every thread, and a system thread that asks for a realtime priority gets one.
TEST(KernelThreads, RealtimePrioritiesReachTheScheduler) {
    if (!testsupport::mayUseRealtimePriorities()) GTEST_SKIP() << "the process may not use realtime priorities";
    static std::atomic<int> dpcPolicy{-1}, threadPolicies[2] = {-1, -1};
    KDPC dpc;
    KeInitializeDpc(&dpc, [](PKDPC, PVOID, PVOID, PVOID) { dpcPolicy = sched_getscheduler(0); }, nullptr);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    KeFlushQueuedDpcs();
    EXPECT_EQ(dpcPolicy, SCHED_FIFO);
    PVOID thread;
    HANDLE handle;
    ASSERT_NO_FATAL_FAILURE(startSystemThread(
        [](PVOID) {
            threadPolicies[0] = sched_getscheduler(0);
            KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
            threadPolicies[1] = sched_getscheduler(0);
        },
        thread, handle));
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
    EXPECT_EQ(threadPolicies[0], SCHED_OTHER);
    EXPECT_EQ(threadPolicies[1], SCHED_FIFO);
}

TEST(KernelStrings, CountedStringsAndConversions) {
    WCHAR storage[12];
    UNICODE_STRING text{0, sizeof storage, storage};
    UNICODE_STRING device = RTL_CONSTANT_STRING(u"NBR_");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&text, &device), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeToString(&text, u"eth0"), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeToString(&text, u"-toolong"), STATUS_BUFFER_TOO_SMALL);
    UNICODE_STRING upper = RTL_CONSTANT_STRING(u"nbr_ETH0");
    EXPECT_TRUE(RtlEqualUnicodeString(&text, &upper, TRUE));
    EXPECT_FALSE(RtlEqualUnicodeString(&text, &upper, FALSE));
    EXPECT_TRUE(RtlPrefixUnicodeString(&device, &upper, TRUE));

    ANSI_STRING narrow;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&narrow, &text, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::string(narrow.Buffer, narrow.Length), "NBR_eth0");
    EXPECT_EQ(narrow.Buffer[narrow.Length], '\0');
    RtlFreeAnsiString(&narrow);

    char small[8];
    EXPECT_EQ(RtlStringCbPrintfA(small, sizeof small, "%wS.%wS", u"host", u"example"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(small, "host.ex");
    WCHAR wide[32];
    EXPECT_EQ(RtlStringCbPrintfW(wide, sizeof wide, u"NBR_%ws", u"veth0"), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(wide), u"NBR_veth0");

    ULONG value = 0;
    UNICODE_STRING number = RTL_CONSTANT_STRING(u"0x1F");
    EXPECT_EQ(RtlUnicodeStringToInteger(&number, 0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x1Fu);
}

TEST(KernelDebug, DbgPrintReachesTheSinkWithCountedStrings) {
    std::string captured;
    win::kernel::setDebugSink([&](const std::string& text) { captured += text; });
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\NBR");
    ANSI_STRING narrow;
    RtlInitAnsiString(&narrow, "abc");
    DbgPrint("%s:%s:: %wZ %Z %08x %ws\n", "NBR", "DriverEntry", &name, &narrow, 0x1Fu, u"wide");
    win::kernel::setDebugSink(nullptr);
    EXPECT_EQ(captured, "NBR:DriverEntry:: \\Device\\NBR abc 0000001f wide\n");
}

}  // namespace
