// Time per object of walking the test agent's table of 3,000 rows through the SNMP service, by GETNEXT
// (snmpwalk) and by GETBULK (snmpbulkwalk), beside the same walks, taken by turns, of a private snmpd's
// hrSWRunTable with as many objects (idle processes fill it) on the same machine; medians and their ratio
// are printed (target: at most 1.0), with the CPU time per object of both servers.
#include <benchmark/benchmark.h>

#include "host_fixture.h"
#include "private_snmpd.h"

namespace {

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

void Compare(benchmark::State& state, const std::string& tool) {
    snmptest::CompareWalks(state, {tool, peers().host.Agent(), "public", kTestTable, peers().host.HostPid()},
                           peers().snmpd);
}

void BM_GetNext(benchmark::State& state) { Compare(state, "snmpwalk"); }
void BM_GetBulk(benchmark::State& state) { Compare(state, "snmpbulkwalk"); }

BENCHMARK(BM_GetNext)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBulk)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
