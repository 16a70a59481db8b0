// Time per object of walking the test agent's table of 10,000 rows through the SNMP service, by GETNEXT
// (snmpwalk) and by GETBULK (snmpbulkwalk), beside the same walks of a private snmpd's hrSWRunTable on the
// same machine; the ratios are printed after the runs (target: at most 1.0).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "host_fixture.h"

namespace {

using snmptest::RunTool;

constexpr unsigned kRows = 10000;
const std::string kTestTable = ".1.3.6.1.4.1.99999.1.1";
const std::string kHrSWRunTable = ".1.3.6.1.2.1.25.4.2";

// A private snmpd on a free loopback port serving its own MIBs, with its own configuration.
class PrivateSnmpd {
public:
    explicit PrivateSnmpd(const std::filesystem::path& folder) : port_(snmptest::FreeUdpPort()) {
        std::string config = (folder / "snmpd.conf").string();
        std::ofstream(config) << "rocommunity public 127.0.0.1\n";
        process_ = std::make_unique<snmptest::BackgroundProcess>(
            std::vector<std::string>{"snmpd", "-f", "-C", "-c", config, "-Lo", "-M", "/dev/null", "-p",
                                     (folder / "snmpd.pid").string(), "udp:" + Agent()},
            (folder / "snmpd.log").string());
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (RunTool({"snmpget", "-v2c", "-c", "public", "-t", "1", "-r", "0", Agent(), ".1.3.6.1.2.1.1.3.0"})
                    .exitCode == 0)
                return;
        }
        throw std::runtime_error("snmpd did not answer: " + process_->Output());
    }
    std::string Agent() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
    std::unique_ptr<snmptest::BackgroundProcess> process_;
};

struct Peers {
    snmptest::SnmpHostMachine host{kRows};
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("snmpd-bench-" + std::to_string(getpid()));
    std::unique_ptr<PrivateSnmpd> snmpd;

    Peers() {
        std::filesystem::create_directories(folder);
        snmpd = std::make_unique<PrivateSnmpd>(folder);
    }
    ~Peers() {
        snmpd.reset();
        std::filesystem::remove_all(folder);
    }
};

Peers& peers() {
    static Peers instance;
    return instance;
}

std::map<std::string, double> perObjectMicroseconds;

size_t CountObjects(const std::string& output) {
    size_t count = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".1.", 0) == 0 && line.find(" = ") != std::string::npos &&
            line.find("No more variables") == std::string::npos)
            ++count;
    }
    return count;
}

void Walk(benchmark::State& state, const std::string& name, const std::string& tool, bool throughHost) {
    std::string agent = throughHost ? peers().host.Agent() : peers().snmpd->Agent();
    std::string root = throughHost ? kTestTable : kHrSWRunTable;
    size_t objects = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto result = RunTool({tool, "-v2c", "-c", "public", "-t", "10", "-r", "0", "-On", "-M", "/dev/null", agent, root},
                              600);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

void BM_HostGetNext(benchmark::State& state) { Walk(state, "host getnext", "snmpwalk", true); }
void BM_SnmpdGetNext(benchmark::State& state) { Walk(state, "snmpd getnext", "snmpwalk", false); }
void BM_HostGetBulk(benchmark::State& state) { Walk(state, "host getbulk", "snmpbulkwalk", true); }
void BM_SnmpdGetBulk(benchmark::State& state) { Walk(state, "snmpd getbulk", "snmpbulkwalk", false); }

BENCHMARK(BM_HostGetNext)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnmpdGetNext)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostGetBulk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnmpdGetBulk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("ORVIK_BUILD_DIR", ORVIK_BUILD_DIR_DEFAULT, 0);  // where snmp.exe and the test agent are
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* kind : {"getnext", "getbulk"}) {
        auto host = perObjectMicroseconds.find(std::string("host ") + kind);
        auto snmpd = perObjectMicroseconds.find(std::string("snmpd ") + kind);
        if (host != perObjectMicroseconds.end() && snmpd != perObjectMicroseconds.end())
            std::printf("%s: host %.1f us/object, snmpd hrSWRunTable %.1f us/object, ratio %.2f\n", kind, host->second,
                        snmpd->second, host->second / snmpd->second);
    }
    return 0;
}
