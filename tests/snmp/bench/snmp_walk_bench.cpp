// Time per object of walking the test agent's table of 3,000 rows through the SNMP service, by GETNEXT
// (snmpwalk) and by GETBULK (snmpbulkwalk), beside the same walks of a private snmpd's hrSWRunTable with as
// many objects (idle processes fill it) on the same machine; the ratios are printed after the runs (target:
// at most 1.0).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "host_fixture.h"
#include "private_snmpd.h"

namespace {

using snmptest::RunTool;

// Both walks cover about 9,000 objects: 3,000 rows of three columns, and 1,286 processes of seven.
constexpr unsigned kRows = 3000;
const std::string kTestTable = ".1.3.6.1.4.1.99999.1.1";

struct Peers {
    snmptest::SnmpHostMachine host{kRows};
    snmptest::IdleProcesses idle{snmptest::HrSWRunRowsFor(3 * kRows)};
    snmptest::PrivateSnmpd snmpd;
};

Peers& peers() {
    static Peers instance;
    return instance;
}

struct Figure {
    double perObject;
    size_t objects;
};
std::map<std::string, Figure> figures;

void Walk(benchmark::State& state, const std::string& name, const std::string& tool, bool throughHost) {
    std::string agent = throughHost ? peers().host.Agent() : peers().snmpd.Agent();
    std::string root = throughHost ? kTestTable : snmptest::kHrSWRunTable;
    size_t objects = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto result = RunTool({tool, "-v2c", "-c", "public", "-t", "10", "-r", "0", "-On", "-M", "/dev/null", agent, root},
                              600);
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        objects = snmptest::CountObjects(result.output);
        if (result.exitCode != 0 || objects == 0) {
            state.SkipWithError(("walk failed: " + result.output.substr(0, 200)).c_str());
            return;
        }
        seconds += elapsed;
    }
    double perObject = seconds * 1e6 / static_cast<double>(objects) / static_cast<double>(state.iterations());
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["us_per_object"] = perObject;
    figures[name] = {perObject, objects};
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
        auto host = figures.find(std::string("host ") + kind);
        auto snmpd = figures.find(std::string("snmpd ") + kind);
        if (host != figures.end() && snmpd != figures.end())
            std::printf("%s: host %.1f us/object over %zu objects, snmpd hrSWRunTable %.1f us/object over %zu, "
                        "ratio %.2f\n",
                        kind, host->second.perObject, host->second.objects, snmpd->second.perObject,
                        snmpd->second.objects, host->second.perObject / snmpd->second.perObject);
    }
    return 0;
}
