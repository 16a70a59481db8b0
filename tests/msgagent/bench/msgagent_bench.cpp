// MsgAgent's figures on a whole machine (Quenta stand-in, DataSvc, the SNMP service host, snmptrapd):
// - event-to-trap latency: from SendMonitoredEventTrap on DataSvc's SnmpTrap object (what FlEmsSvc calls) to
//   the trap's line from snmptrapd, median and 99th percentile over 1,000 events;
// - the time of the request that makes MsgAgent read the port table of 1,000 ports again, and of the one that
//   makes DataSvc count the 1,000 ports again for the global port figures;
// - walk time per object of the port table with 1,000 ports (snmpwalk and snmpbulkwalk), beside a private
//   snmpd's hrSWRunTable of as many objects, walked by turns in the same run (medians and their ratio), and
//   the CPU time per object of both servers;
// - the time of a GET of a server MIB scalar (median, 90th percentile, maximum) while 3,000 events are raised
//   at up to 900 a second, and quiet, in the same run; every event must arrive as one trap, in order. The
//   rates at which the events were raised and their traps arrived are reported beside;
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
#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DataSvcInterfaces.h"
#include "private_snmpd.h"
#include "server_mib_machine.h"
#include "snmp_client.h"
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
        while (auto line = NextLine(deadline)) {
            if (line->find(text) != std::string::npos) return true;
        }
        return false;
    }
    // The next line; none once the deadline passed or the output ended.
    std::optional<std::string> NextLine(Clock::time_point deadline) {
        for (;;) {
            size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, 50) > 0) {
                char chunk[4096];
                ssize_t got = read(fd_, chunk, sizeof chunk);
                if (got <= 0) return std::nullopt;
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

// snmptrapd on the machine's trap port, one line per trap; null when it does not start.
std::unique_ptr<PipedProcess> StartTrapReceiver(const msgagent_test::ServerMibMachine& machine) {
    auto receiver = std::make_unique<PipedProcess>(std::vector<std::string>{
        "stdbuf", "-oL", "snmptrapd", "-f", "-C", "-Lo", "-n", "-On", "-M", "/dev/null", "-m", "",
        "--disableAuthorization=yes", "-F", "TRAP %N %q %v\n",  // numeric: no DNS lookups
        "udp:127.0.0.1:" + std::to_string(machine.TrapPort())});
    if (!receiver->WaitFor("NET-SNMP version", 10s)) return nullptr;
    return receiver;
}

// DataSvc's SnmpTrap object, which FlEmsSvc reports its events to. Its calling thread and any other that
// raises events are in the multithreaded apartment.
class EventSource {
public:
    EventSource() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(CoCreateInstance(CLSID_SnmpTrap, nullptr, CLSCTX_ALL, IID_ISnmpTrap,
                                    reinterpret_cast<void**>(&trap_))))
            trap_ = nullptr;
    }
    ~EventSource() {
        if (trap_) trap_->Release();
    }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    bool Ready() const { return trap_ != nullptr; }
    HRESULT Raise(const std::string& description) {
        auto text = [](const std::string& value) { return SysAllocString(win::toUtf16(value).c_str()); };
        BSTR source = text("KdFlMgr"), category = text("Ports"), date = text("2004-03-15 10:00:05"),
             user = text("admin"), computer = text("VM1"), what = text(description), notes = text("bench");
        HRESULT hr = trap_->SendMonitoredEventTrap(3, source, category, 1204, date, user, computer, what, notes);
        for (BSTR s : {source, category, date, user, computer, what, notes}) SysFreeString(s);
        return hr;
    }

private:
    ISnmpTrap* trap_ = nullptr;
};

// The whole machine, snmptrapd on its trap port and DataSvc's SnmpTrap object to raise events on.
struct EventPeers {
    msgagent_test::ServerMibMachine machine{false};
    std::unique_ptr<PipedProcess> receiver = StartTrapReceiver(machine);
    EventSource events;

    // Why the peers cannot be used; null when they can.
    const char* Fault() const {
        if (!receiver) return "snmptrapd did not start";
        if (!events.Ready()) return "no SnmpTrap object";
        return nullptr;
    }
};

void BM_EventToTrap(benchmark::State& state) {
    EventPeers peers;
    if (const char* fault = peers.Fault()) {
        state.SkipWithError(fault);
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        for (int n = 0; n < kEvents; ++n) {
            std::string description = "latency event " + std::to_string(n) + ";";
            auto start = Clock::now();
            bool arrived = SUCCEEDED(peers.events.Raise(description)) && peers.receiver->WaitFor(description, 10s);
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            if (!arrived) {
                state.SkipWithError(("event " + std::to_string(n) + " did not arrive").c_str());
                break;
            }
        }
    }
    if (latencies.size() == kEvents) {
        state.counters["median_us"] = Percentile(latencies, 0.5);
        state.counters["p99_us"] = Percentile(latencies, 0.99);
    }
}

constexpr int kFloodEvents = 3000;
constexpr auto kFloodInterval = 1111us;  // about 900 events a second, faster than the traps go out
constexpr auto kGetGap = 5ms;            // between the GETs, so that they fall anywhere in the host's rounds
constexpr size_t kQuietGets = 300;
const std::string kServerState = "1.3.6.1.4.1.9.9.385.1.2.1.0";
const std::string kFloodMarker = "flood event ";

void ReportGetTimes(benchmark::State& state, const std::string& prefix, const std::vector<double>& milliseconds) {
    state.counters[prefix + "_gets"] = static_cast<double>(milliseconds.size());
    state.counters[prefix + "_median_ms"] = Percentile(milliseconds, 0.5);
    state.counters[prefix + "_p90_ms"] = Percentile(milliseconds, 0.9);
    state.counters[prefix + "_max_ms"] = *std::max_element(milliseconds.begin(), milliseconds.end());
}

// The numbers of the flood events in the order their traps arrive, read until the deadline or until all have
// arrived and a second more has passed (a duplicate would show within it). `count` follows the arrivals, `last`
// is when the last one came.
std::vector<int> ArrivedFloodEvents(PipedProcess& receiver, Clock::time_point deadline, std::atomic<size_t>& count,
                                    Clock::time_point& last) {
    std::vector<int> numbers;
    auto until = deadline;
    while (auto line = receiver.NextLine(until)) {
        size_t at = line->find(kFloodMarker);
        if (at == std::string::npos) continue;
        numbers.push_back(std::stoi(line->substr(at + kFloodMarker.size())));
        count = numbers.size();
        last = Clock::now();
        if (numbers.size() == kFloodEvents) until = std::min(deadline, last + 1s);
    }
    return numbers;
}

// What is wrong with the arrivals: empty when each flood event arrived once, in order.
std::string ArrivalFault(const std::vector<int>& numbers) {
    for (size_t n = 0; n < numbers.size() && n < kFloodEvents; ++n) {
        if (numbers[n] != static_cast<int>(n))
            return "trap " + std::to_string(n) + " was event " + std::to_string(numbers[n]);
    }
    if (numbers.size() != kFloodEvents) return std::to_string(numbers.size()) + " traps arrived";
    return "";
}

void BM_GetDuringEventFlood(benchmark::State& state) {
    EventPeers peers;
    if (const char* fault = peers.Fault()) {
        state.SkipWithError(fault);
        return;
    }
    msgagent_bench::SnmpClient get("127.0.0.1:" + std::to_string(peers.machine.Port()), peers.machine.Community(),
                                   5s);
    for (auto _ : state) {
        std::vector<double> quiet, flood;
        while (quiet.size() < kQuietGets) {
            auto time = get.TimeGet(kServerState);
            if (!time) {
                state.SkipWithError("a GET had no answer while quiet");
                return;
            }
            quiet.push_back(*time);
            std::this_thread::sleep_for(kGetGap);
        }
        std::atomic<size_t> arrivals{0};
        std::atomic<bool> reading{true};
        std::vector<int> arrived;
        Clock::time_point lastArrival;
        std::thread reader([&] {
            arrived = ArrivedFloodEvents(*peers.receiver, Clock::now() + 120s, arrivals, lastArrival);
            reading = false;
        });
        auto start = Clock::now();
        std::atomic<bool> raising{true};
        HRESULT raised = S_OK;
        double raiseSeconds = 0;
        std::thread raiser([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int n = 0; n < kFloodEvents && SUCCEEDED(raised); ++n) {
                std::this_thread::sleep_until(start + n * kFloodInterval);
                raised = peers.events.Raise(kFloodMarker + std::to_string(n) + ";");
            }
            raiseSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            CoUninitialize();
            raising = false;
        });
        bool answered = true;
        while (answered && reading && (raising || arrivals < kFloodEvents)) {
            auto time = get.TimeGet(kServerState);
            answered = time.has_value();
            if (answered) flood.push_back(*time);
            std::this_thread::sleep_for(kGetGap);
        }
        raiser.join();
        reader.join();
        if (!answered) {
            state.SkipWithError("a GET had no answer during the flood");
            return;
        }
        if (FAILED(raised)) {
            state.SkipWithError("an event was refused");
            return;
        }
        if (std::string fault = ArrivalFault(arrived); !fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
        ReportGetTimes(state, "quiet", quiet);
        ReportGetTimes(state, "flood", flood);
        state.counters["events_per_s"] = kFloodEvents / raiseSeconds;
        state.counters["traps_per_s"] = kFloodEvents / std::chrono::duration<double>(lastArrival - start).count();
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
    msgagent_bench::SnmpClient client("127.0.0.1:" + std::to_string(m.Port()), m.Community(), 30s);
    std::vector<double> times;
    for (int n = 0; n < requests; ++n) {
        auto start = Clock::now();
        auto answers = client.GetNextMany(oids);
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
BENCHMARK(BM_GetDuringEventFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortTableRefresh)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalPortFigures)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortTableGetNext)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortTableGetBulk)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyVarbindGetNextWhileServerStopped)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
