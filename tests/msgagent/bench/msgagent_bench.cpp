// MsgAgent's figures on a whole machine (Quenta stand-in, DataSvc, the SNMP service host, snmptrapd):
// - event-to-trap latency: from SendMonitoredEventTrap on DataSvc's SnmpTrap object (what FlEmsSvc calls) to
//   the trap's line from snmptrapd, median and 99th percentile over 1,000 events;
// - the time of the request that makes MsgAgent read the port table of 1,000 ports again, and of the one that
//   makes DataSvc count the 1,000 ports again for the global port figures;
// - walk time per object of the port table with 1,000 ports (snmpwalk and snmpbulkwalk), beside a private
//   snmpd's hrSWRunTable of as many objects, walked by turns in the same run (medians and their ratio), and
//   the CPU time per object of both servers;
// - a GETNEXT of 2,000 varbinds naming port-table columns with KdFlMgr running and stopped, by turns (medians
//   and their ratio): stopped, the port table is empty and each varbind passes on to the global group.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DataSvcInterfaces.h"
#include "many_varbind_request.h"
#include "private_snmpd.h"
#include "server_mib_machine.h"
#include "win/text.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kEvents = 1000;
constexpr unsigned kPorts = 1000;
const std::string kPortTable = ".1.3.6.1.4.1.9.9.385.1.1.2";

// A program with its output on a pipe, so that each line is seen as it is written; killed at the end.
class PipedProcess {
public:
    explicit PipedProcess(std::vector<std::string> argv) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        fd_ = fds[0];
    }
    ~PipedProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        close(fd_);
    }
    // Reads lines until one contains text; false after the limit.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        for (;;) {
            size_t newline;
            while ((newline = buffer_.find('\n')) != std::string::npos) {
                bool found = buffer_.substr(0, newline).find(text) != std::string::npos;
                buffer_.erase(0, newline + 1);
                if (found) return true;
            }
            if (Clock::now() >= deadline) return false;
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, 50) > 0) {
                char chunk[4096];
                ssize_t got = read(fd_, chunk, sizeof chunk);
                if (got <= 0) return false;
                buffer_.append(chunk, static_cast<size_t>(got));
            }
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void BM_EventToTrap(benchmark::State& state) {
    msgagent_test::ServerMibMachine machine(false);
    PipedProcess receiver({"stdbuf", "-oL", "snmptrapd", "-f", "-C", "-Lo", "-n", "-On", "-M", "/dev/null", "-m", "",
                           "--disableAuthorization=yes", "-F", "TRAP %N %q %v\n",  // numeric: no DNS lookups
                           "udp:127.0.0.1:" + std::to_string(machine.TrapPort())});
    if (!receiver.WaitFor("NET-SNMP version", 10s)) {
        state.SkipWithError("snmptrapd did not start");
        return;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ISnmpTrap* trap = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SnmpTrap, nullptr, CLSCTX_ALL, IID_ISnmpTrap, reinterpret_cast<void**>(&trap)))) {
        state.SkipWithError("no SnmpTrap object");
        return;
    }
    auto text = [](const std::string& value) { return SysAllocString(win::toUtf16(value).c_str()); };
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int n = 0; n < kEvents; ++n) {
            std::string description = "latency event " + std::to_string(n) + ";";
            BSTR source = text("KdFlMgr"), category = text("Ports"), date = text("2004-03-15 10:00:05"),
                 user = text("admin"), computer = text("VM1"), what = text(description), notes = text("bench");
            auto start = Clock::now();
            HRESULT hr = trap->SendMonitoredEventTrap(3, source, category, 1204, date, user, computer, what, notes);
            bool arrived = SUCCEEDED(hr) && receiver.WaitFor(description, 10s);
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            for (BSTR s : {source, category, date, user, computer, what, notes}) SysFreeString(s);
            if (!arrived) {
                state.SkipWithError(("event " + std::to_string(n) + " did not arrive").c_str());
                break;
            }
        }
    }
    trap->Release();
    if (latencies.size() == kEvents) {
        state.counters["median_us"] = Percentile(latencies, 0.5);
        state.counters["p99_us"] = Percentile(latencies, 0.99);
    }
}

// Built on first use and stopped, with everything it started, when the program ends.
struct PortMachine {
    msgagent_test::ServerMibMachine machine;
    PortMachine() {
        machine.Quenta().setState("ports " + std::to_string(kPorts) + "\n");
        std::this_thread::sleep_for(61s);  // past the port table's age limit: the next walk reads 1,000 ports
        machine.Tool("snmpbulkwalk", "2c", {kPortTable});
    }
};

msgagent_test::ServerMibMachine& PortMachineOnce() {
    static PortMachine instance;
    return instance.machine;
}

// The private snmpd, its hrSWRunTable filled with as many objects as the port table has.
struct SnmpdPeer {
    snmptest::IdleProcesses idle{snmptest::HrSWRunRowsFor(12 * kPorts)};
    snmptest::PrivateSnmpd snmpd;
};

snmptest::PrivateSnmpd& Snmpd() {
    static SnmpdPeer peer;
    return peer.snmpd;
}

// The request that finds the port table's copy older than 60 s: MsgAgent reads the 1,000 ports from DataSvc
// (which asks the Quenta stand-in) before it answers. Each iteration waits past the age limit first.
void BM_PortTableRefresh(benchmark::State& state) {
    auto& m = PortMachineOnce();
    for (auto _ : state) {
        std::this_thread::sleep_for(61s);
        auto start = Clock::now();
        auto result = m.Tool("snmpget", "2c", {kPortTable + ".1.2.1"});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (result.output.find("INTEGER: 1") == std::string::npos) {
            state.SkipWithError(("no answer: " + result.output.substr(0, 200)).c_str());
            return;
        }
    }
}

// The GET of a global port figure that finds DataSvc's port figures older than 2 s: DataSvc asks the Quenta
// stand-in for the state and the capabilities of each of the 1,000 ports before it answers. A walk of the port
// table pays this once when it ends (its last request reads the global group after the table) in such a moment.
// Reported beside the same GET a moment later, with the figures fresh (the tool's own start-up and request).
void BM_GlobalPortFigures(benchmark::State& state) {
    auto& m = PortMachineOnce();
    const std::string ports = ".1.3.6.1.4.1.9.9.385.1.2.2.0";
    std::vector<double> fresh;
    for (auto _ : state) {
        std::this_thread::sleep_for(2100ms);
        auto start = Clock::now();
        auto due = m.Tool("snmpget", "2c", {ports});
        auto middle = Clock::now();
        m.Tool("snmpget", "2c", {ports});
        fresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - middle).count());
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
        if (due.output.find("INTEGER: 1000") == std::string::npos) {
            state.SkipWithError(("no answer: " + due.output.substr(0, 200)).c_str());
            return;
        }
    }
    state.counters["fresh_ms"] = Percentile(fresh, 0.5);
}

void ComparePortTableWalks(benchmark::State& state, const std::string& tool) {
    auto& m = PortMachineOnce();
    snmptest::CompareWalks(
        state, {tool, "127.0.0.1:" + std::to_string(m.Port()), m.Community(), kPortTable, m.HostPid()}, Snmpd());
}

void BM_PortTableGetNext(benchmark::State& state) { ComparePortTableWalks(state, "snmpwalk"); }
void BM_PortTableGetBulk(benchmark::State& state) { ComparePortTableWalks(state, "snmpbulkwalk"); }

// Asks until a GETNEXT of oid answers with text in its output; false after the limit.
bool AnswersWith(const msgagent_test::ServerMibMachine& m, const std::string& oid, const std::string& text) {
    for (int attempt = 0; attempt < 120; ++attempt) {
        if (m.Tool("snmpgetnext", "2c", {oid}).output.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

// The GETNEXT of 2,000 varbinds naming port-table columns (and instances past the last port), timed
// `requests` times: the median in ms. None when the first answer is not `first`.
std::optional<double> TimeManyVarbindGetNext(const msgagent_test::ServerMibMachine& m, int requests,
                                             const std::string& first) {
    std::vector<std::string> oids;
    for (int n = 0; n < 2000; ++n)
        oids.push_back(kPortTable + ".1." + std::to_string(1 + n % 12) + "." + std::to_string(n % 5));
    const std::string agent = "127.0.0.1:" + std::to_string(m.Port());
    std::vector<double> times;
    for (int n = 0; n < requests; ++n) {
        auto start = Clock::now();
        auto answers = msgagent_bench::GetNextMany(agent, m.Community(), oids);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!answers || answers->size() != oids.size() || answers->front() != first) return std::nullopt;
    }
    return Percentile(times, 0.5);
}

// Rounds by turns: KdFlMgr running, then stopped for longer than the port table's age limit (the copy is read
// again and found empty, so that every varbind passes on to the global group).
void BM_ManyVarbindGetNextWhileServerStopped(benchmark::State& state) {
    msgagent_test::ServerMibMachine m(false);
    const std::string global = ".1.3.6.1.4.1.9.9.385.1.2";
    std::vector<double> running, stopped;
    for (auto _ : state) {
        if (!AnswersWith(m, global + ".1.0", global + ".2.0 = INTEGER: 4")) {
            state.SkipWithError("the port figures did not return");
            return;
        }
        auto ran = TimeManyVarbindGetNext(m, 5, kPortTable + ".1.1.1 = INTEGER: 1");
        if (!ran || !m.Quenta().stop()) {
            state.SkipWithError("no answer with KdFlMgr running");
            return;
        }
        std::this_thread::sleep_for(61s);
        auto halted = TimeManyVarbindGetNext(m, 5, global + ".1.0 = INTEGER: 1");
        if (!halted || !m.Quenta().start()) {
            state.SkipWithError("no answer with KdFlMgr stopped");
            return;
        }
        running.push_back(*ran);
        stopped.push_back(*halted);
        std::printf("round %zu: running %.1f ms, stopped %.1f ms\n", running.size(), *ran, *halted);
    }
    state.counters["running_ms"] = Percentile(running, 0.5);
    state.counters["stopped_ms"] = Percentile(stopped, 0.5);
    state.counters["ratio"] = Percentile(stopped, 0.5) / Percentile(running, 0.5);
}

BENCHMARK(BM_EventToTrap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortTableRefresh)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalPortFigures)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortTableGetNext)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortTableGetBulk)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyVarbindGetNextWhileServerStopped)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
