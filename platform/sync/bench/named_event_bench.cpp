// Round trip between two processes: a pair of named manual-reset events (set, wake, reset), and of named
// auto-reset events (set, wake), beside a bare eventfd ping-pong, measured in the same run; a callback posted
// to another thread's queue; what 1,000 waits that nothing ends cost while they sleep, for an event or for a
// mutex another thread owns; and one mutex handed through 1,000 waiting threads.
#include <signal.h>
#include <time.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "testsupport/futex_sleepers.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"

namespace {

// Runs `echo` forever in a child process; the parent kills it when done.
class EchoProcess {
public:
    explicit EchoProcess(const std::function<void()>& echo) : pid_(fork()) {
        if (pid_ == 0) {
            for (;;) echo();
        }
    }
    ~EchoProcess() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

void readOne(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) != sizeof value) {
    }
}

void writeOne(int fd) {
    const uint64_t one = 1;
    while (write(fd, &one, sizeof one) != sizeof one) {
    }
}

void BM_EventfdPingPong(benchmark::State& state) {
    int ping = eventfd(0, EFD_CLOEXEC);
    int pong = eventfd(0, EFD_CLOEXEC);
    {
        EchoProcess echo([&] {
            readOne(ping);
            writeOne(pong);
        });
        for (auto _ : state) {
            writeOne(ping);
            readOne(pong);
        }
    }
    close(ping);
    close(pong);
}
BENCHMARK(BM_EventfdPingPong)->UseRealTime();

// Set, wake (and reset, for manual-reset events) of two named events between two processes.
void namedEventRoundTrip(benchmark::State& state, bool manualReset) {
    testsupport::ScopedMachineRoot root;
    HANDLE ping = CreateEventW(nullptr, manualReset, FALSE, u"Global\\bench.ping");
    HANDLE pong = CreateEventW(nullptr, manualReset, FALSE, u"Global\\bench.pong");
    {
        EchoProcess echo([manualReset] {
            static HANDLE ping = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, u"Global\\bench.ping");
            static HANDLE pong = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\bench.pong");
            WaitForSingleObject(ping, INFINITE);
            if (manualReset) ResetEvent(ping);
            SetEvent(pong);
        });
        for (auto _ : state) {
            SetEvent(ping);
            WaitForSingleObject(pong, INFINITE);
            if (manualReset) ResetEvent(pong);
        }
    }
    CloseHandle(ping);
    CloseHandle(pong);
}

void BM_NamedEventRoundTrip(benchmark::State& state) { namedEventRoundTrip(state, true); }
BENCHMARK(BM_NamedEventRoundTrip)->UseRealTime();

void BM_NamedAutoResetEventRoundTrip(benchmark::State& state) { namedEventRoundTrip(state, false); }
BENCHMARK(BM_NamedAutoResetEventRoundTrip)->UseRealTime();

// A callback posted to a thread that serves its queue with GetMessageW, and the answer back through an
// auto-reset event: the handoff an apartment's calls take.
void BM_PostedCallbackRoundTrip(benchmark::State& state) {
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> serverId{0};
    std::thread server([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        serverId = GetCurrentThreadId();
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    while (serverId == 0) std::this_thread::yield();
    for (auto _ : state) {
        win::postThreadCallback(serverId, [done] { SetEvent(done); });
        WaitForSingleObject(done, INFINITE);
    }
    PostThreadMessageW(serverId, WM_QUIT, 0, 0);
    server.join();
    CloseHandle(done);
}
BENCHMARK(BM_PostedCallbackRoundTrip)->UseRealTime();

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU time of this process over each 5 s of 130 s while 1,000 threads sleep in `wait` (in the kernel function
// `sleepsIn`), as a share of one core: the most of any 5 s, and the mean. `quit` is set at the end, which must end
// every wait.
void idleWaits(benchmark::State& state, const std::function<void()>& wait, const char* sleepsIn, HANDLE quit) {
    constexpr int kWaits = 1000;
    constexpr double kSeconds = 5;
    constexpr int kWindows = 26;
    std::vector<std::pair<pid_t, pid_t>> sleepers;
    auto threads = testsupport::startThreads(kWaits, wait, sleepers);
    if (!testsupport::allAsleepIn(sleepers, sleepsIn)) state.SkipWithError("the waits did not go to sleep");
    for (auto _ : state) {
        double most = 0, all = 0;
        for (int window = 0; window < kWindows; ++window) {
            const double before = processCpuSeconds();
            std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
            const double used = processCpuSeconds() - before;
            most = std::max(most, used);
            all += used;
        }
        state.counters["core_percent_most"] = 100 * most / kSeconds;
        state.counters["core_percent_mean"] = 100 * all / (kSeconds * kWindows);
    }
    SetEvent(quit);
    for (auto& thread : threads) thread.join();
}

// Waits for one auto-reset event (unnamed, or named) that nobody sets.
void idleEventWaits(benchmark::State& state, bool named) {
    testsupport::ScopedMachineRoot root;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, named ? u"bench.idle" : nullptr);
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    idleWaits(
        state,
        [&] {
            HANDLE both[] = {event, quit};
            WaitForMultipleObjects(2, both, FALSE, INFINITE);
        },
        "futex", quit);
    CloseHandle(event);
    CloseHandle(quit);
}

void BM_IdleWaits(benchmark::State& state) { idleEventWaits(state, false); }
BENCHMARK(BM_IdleWaits)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleWaitsNamed(benchmark::State& state) { idleEventWaits(state, true); }
BENCHMARK(BM_IdleWaitsNamed)->Iterations(1)->Unit(benchmark::kSecond);

// Waits for a mutex that another thread owns: unnamed, its owner a thread of this process; or named, its owner a
// process of its own.
void idleMutexWaits(benchmark::State& state, bool named) {
    testsupport::ScopedMachineRoot root;
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = nullptr;
    std::thread owner;
    std::optional<EchoProcess> ownerProcess;
    if (named) {
        int owned[2];
        if (pipe(owned) != 0) return state.SkipWithError("no pipe");
        ownerProcess.emplace([fd = owned[1]] {
            CreateMutexW(nullptr, TRUE, u"bench.owned");
            if (write(fd, "+", 1) != 1) _exit(1);
            for (;;) pause();
        });
        char told;
        if (read(owned[0], &told, 1) != 1) return state.SkipWithError("the owner did not start");
        close(owned[0]);
        close(owned[1]);
        mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"bench.owned");
    } else {
        mutex = CreateMutexW(nullptr, FALSE, nullptr);
        HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        owner = std::thread([&] {
            WaitForSingleObject(mutex, INFINITE);
            SetEvent(owned);
            WaitForSingleObject(quit, INFINITE);
            ReleaseMutex(mutex);
        });
        WaitForSingleObject(owned, INFINITE);
        CloseHandle(owned);
    }
    idleWaits(
        state,
        [&] {
            HANDLE both[] = {mutex, quit};
            if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) ReleaseMutex(mutex);
        },
        "futex", quit);
    if (owner.joinable()) owner.join();
    CloseHandle(mutex);
    CloseHandle(quit);
}

// One mutex handed through 1,000 waiting threads, each of which takes it, releases it and ends: time and voluntary
// context switches of the process per hand-off.
void mutexHandedThroughWaits(benchmark::State& state, bool named) {
    constexpr int kWaits = 1000;
    testsupport::ScopedMachineRoot root;
    for (auto _ : state) {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, named ? u"bench.handed" : nullptr);
        std::vector<std::pair<pid_t, pid_t>> sleepers;
        auto threads = testsupport::startThreads(
            kWaits,
            [mutex] {
                if (WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0) ReleaseMutex(mutex);
            },
            sleepers);
        if (!testsupport::allAsleepOnFutex(sleepers)) state.SkipWithError("the waits did not go to sleep");
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        ReleaseMutex(mutex);
        for (auto& thread : threads) thread.join();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        getrusage(RUSAGE_SELF, &after);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        state.counters["us_per_handoff"] = std::chrono::duration<double, std::micro>(elapsed).count() / kWaits;
        state.counters["switches_per_handoff"] = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / kWaits;
        CloseHandle(mutex);
    }
}

void BM_MutexHandedThroughWaits(benchmark::State& state) { mutexHandedThroughWaits(state, false); }
BENCHMARK(BM_MutexHandedThroughWaits)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MutexHandedThroughWaitsNamed(benchmark::State& state) { mutexHandedThroughWaits(state, true); }
BENCHMARK(BM_MutexHandedThroughWaitsNamed)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleMutexWaits(benchmark::State& state) { idleMutexWaits(state, false); }
BENCHMARK(BM_IdleMutexWaits)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleMutexWaitsNamed(benchmark::State& state) { idleMutexWaits(state, true); }
BENCHMARK(BM_IdleMutexWaitsNamed)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
