// Round trip between two processes: a pair of named manual-reset events (set, wake, reset) beside a
// bare eventfd ping-pong, measured in the same run.
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include <benchmark/benchmark.h>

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

void BM_NamedEventRoundTrip(benchmark::State& state) {
    testsupport::ScopedMachineRoot root;
    HANDLE ping = CreateEventW(nullptr, TRUE, FALSE, u"Global\\bench.ping");
    HANDLE pong = CreateEventW(nullptr, TRUE, FALSE, u"Global\\bench.pong");
    {
        EchoProcess echo([] {
            static HANDLE ping = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, u"Global\\bench.ping");
            static HANDLE pong = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\bench.pong");
            WaitForSingleObject(ping, INFINITE);
            ResetEvent(ping);
            SetEvent(pong);
        });
        for (auto _ : state) {
            SetEvent(ping);
            WaitForSingleObject(pong, INFINITE);
            ResetEvent(pong);
        }
    }
    CloseHandle(ping);
    CloseHandle(pong);
}
BENCHMARK(BM_NamedEventRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
