// Round trip between two processes: a pair of named manual-reset events (set, wake, reset), and of named
// auto-reset events (set, wake), beside a bare eventfd ping-pong, measured in the same run; a callback posted
// to another thread's queue; and what 1,000 waits that nothing ends cost while they sleep.
#include <signal.h>
#include <time.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

// 1,000 threads asleep in a wait for one auto-reset event (unnamed, or named) that nobody sets: the CPU time of the
// process over each 5 s of their first 130 s (past the first looks of waits that are not the watch), as a share of one
// core: the most of any 5 s, and the mean.
void idleWaits(benchmark::State& state, bool named) {
    constexpr int kWaits = 1000;
    constexpr double kSeconds = 5;
    constexpr int kWindows = 26;
    testsupport::ScopedMachineRoot root;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, named ? u"bench.idle" : nullptr);
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::pair<pid_t, pid_t>> sleepers;
    auto threads = testsupport::startThreads(
        kWaits,
        [&] {
            HANDLE both[] = {event, quit};
            WaitForMultipleObjects(2, both, FALSE, INFINITE);
        },
        sleepers);
    if (!testsupport::allAsleepOnFutex(sleepers)) state.SkipWithError("the waits did not go to sleep");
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
    CloseHandle(event);
    CloseHandle(quit);
}

void BM_IdleWaits(benchmark::State& state) { idleWaits(state, false); }
BENCHMARK(BM_IdleWaits)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleWaitsNamed(benchmark::State& state) { idleWaits(state, true); }
BENCHMARK(BM_IdleWaitsNamed)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
