// SysApplAgent's figures:
// - walk time per object of the element run table with 1,000 running fixture programs (snmpwalk and
//   snmpbulkwalk), beside a private snmpd's hrSWRunTable over the same processes, in the same run;
// - the time of one process scan of 1,000 processes (a made-up procfs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "pdh/proc_fixture.h"
#include "reg_data.h"
#include "sysappl_machine.h"
#include "win/snmp.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 1000;
const std::string kElmRunTable = ".1.3.6.1.2.1.54.1.2.3";
const std::string kHrSWRunTable = ".1.3.6.1.2.1.25.4.2";

std::map<std::string, double> perObjectMicroseconds;

size_t CountObjects(const std::string& output) {
    size_t count = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(".1.", 0) == 0 && line.find(" = ") != std::string::npos) ++count;
    return count;
}

void Walk(benchmark::State& state, const std::string& name, const std::string& tool, const std::string& agent,
          const std::string& community, const std::string& root) {
    size_t objects = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto result = snmptest::RunTool(
            {tool, "-v2c", "-c", community, "-t", "30", "-r", "0", "-On", "-M", "/dev/null", agent, root}, 600);
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        objects = CountObjects(result.output);
        if (result.exitCode != 0 || objects == 0) {
            state.SkipWithError(("walk failed: " + result.output.substr(0, 200)).c_str());
            return;
        }
        seconds += elapsed;
    }
    double perObject = seconds * 1e6 / static_cast<double>(objects) / static_cast<double>(state.iterations());
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["us_per_object"] = perObject;
    perObjectMicroseconds[name] = perObject;
}

// The host with SysApplAgent and 1,000 running copies of the fixture program; built on first use.
struct ProcessMachine {
    sysappl_test::SysApplMachine machine{{.processRefreshSeconds = 3600, .startHost = false}};
    std::vector<std::unique_ptr<sysappl_test::RunningProgram>> programs;
    ProcessMachine() {
        for (int i = 0; i < kProcesses; ++i)
            programs.push_back(std::make_unique<sysappl_test::RunningProgram>(machine.Program("fixtured"),
                                                                              std::vector<std::string>{"3600"}));
        machine.StartHost();  // its one scan sees every program
    }
};

ProcessMachine& Machine() {
    static ProcessMachine instance;
    return instance;
}

struct PrivateSnmpd {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("sysappl-bench-" + std::to_string(getpid()));
    int port = snmptest::FreeUdpPort();
    std::unique_ptr<snmptest::BackgroundProcess> process;

    PrivateSnmpd() {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "snmpd.conf") << "rocommunity public 127.0.0.1\n";
        process = std::make_unique<snmptest::BackgroundProcess>(
            std::vector<std::string>{"snmpd", "-f", "-C", "-c", (folder / "snmpd.conf").string(), "-Lf",
                                     (folder / "snmpd.log").string(), "-M", "/dev/null", "-p",
                                     (folder / "snmpd.pid").string(), "udp:127.0.0.1:" + std::to_string(port)},
            (folder / "snmpd.out").string());
        for (int attempt = 0; attempt < 50; ++attempt)
            if (snmptest::RunTool({"snmpget", "-v2c", "-c", "public", "-t", "1", "-r", "0", Agent(), ".1.3.6.1.2.1.1.3.0"})
                    .exitCode == 0)
                return;
        throw std::runtime_error("snmpd did not answer");
    }
    ~PrivateSnmpd() {
        process.reset();
        std::filesystem::remove_all(folder);
    }
    std::string Agent() const { return "127.0.0.1:" + std::to_string(port); }
};

PrivateSnmpd& Snmpd() {
    static PrivateSnmpd snmpd;
    return snmpd;
}

void BM_ElmRunTableGetNext(benchmark::State& state) {
    auto& m = Machine().machine;
    Walk(state, "elmrun getnext", "snmpwalk", "127.0.0.1:" + std::to_string(m.Port()), m.Community(), kElmRunTable);
}
void BM_ElmRunTableGetBulk(benchmark::State& state) {
    auto& m = Machine().machine;
    Walk(state, "elmrun getbulk", "snmpbulkwalk", "127.0.0.1:" + std::to_string(m.Port()), m.Community(), kElmRunTable);
}
void BM_SnmpdGetNext(benchmark::State& state) {
    Machine();
    Walk(state, "snmpd getnext", "snmpwalk", Snmpd().Agent(), "public", kHrSWRunTable);
}
void BM_SnmpdGetBulk(benchmark::State& state) {
    Machine();
    Walk(state, "snmpd getbulk", "snmpbulkwalk", Snmpd().Agent(), "public", kHrSWRunTable);
}

void BM_ScanThousandProcesses(benchmark::State& state) {
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    pdh_testing::ProcFixture proc;
    for (int pid = 1000; pid < 1000 + kProcesses; ++pid) proc.add({.pid = pid, .executable = "worker" + std::to_string(pid % 50)});
    sysappl::RegData store;
    for (auto _ : state) {
        if (!store.UpdateProcessList() || store.Processes().size() != kProcesses) state.SkipWithError("scan failed");
    }
}

BENCHMARK(BM_ScanThousandProcesses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElmRunTableGetNext)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnmpdGetNext)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElmRunTableGetBulk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnmpdGetBulk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("ORVIK_BUILD_DIR", ORVIK_BUILD_DIR_DEFAULT, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* kind : {"getnext", "getbulk"}) {
        auto ours = perObjectMicroseconds.find(std::string("elmrun ") + kind);
        auto snmpd = perObjectMicroseconds.find(std::string("snmpd ") + kind);
        if (ours != perObjectMicroseconds.end() && snmpd != perObjectMicroseconds.end())
            std::printf("%s: element run table %.1f us/object, snmpd hrSWRunTable %.1f us/object (ratio %.2f)\n", kind,
                        ours->second, snmpd->second, ours->second / snmpd->second);
    }
    return 0;
}
