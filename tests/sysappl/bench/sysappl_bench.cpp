// SysApplAgent's figures:
// - walk time per object of the element run table with 1,000 running fixture programs (snmpwalk and
//   snmpbulkwalk), beside a private snmpd's hrSWRunTable over the same processes, walked by turns, with the
//   CPU time per object of each server;
// - the time of one process scan of 1,000 processes (a made-up procfs).
#include <benchmark/benchmark.h>

#include <memory>

#include "pdh/proc_fixture.h"
#include "private_snmpd.h"
#include "reg_data.h"
#include "sysappl_machine.h"
#include "win/snmp.h"

namespace {

constexpr int kProcesses = 1000;
const std::string kElmRunTable = ".1.3.6.1.2.1.54.1.2.3";

// The host with SysApplAgent over 1,000 running copies of the fixture program, started after them so that
// its one scan sees every one; built on first use.
struct ProcessMachine {
    sysappl_test::SysApplMachine machine{{.procRoot = {}, .processRefreshSeconds = 3600, .startHost = false}};
    std::vector<std::unique_ptr<sysappl_test::RunningProgram>> programs;
    snmptest::PrivateSnmpd snmpd;
    ProcessMachine() {
        for (int i = 0; i < kProcesses; ++i)
            programs.push_back(std::make_unique<sysappl_test::RunningProgram>(machine.Program("fixtured"),
                                                                              std::vector<std::string>{"3600"}));
        machine.StartHost();
    }
};

ProcessMachine& Machine() {
    static ProcessMachine instance;
    return instance;
}

void Compare(benchmark::State& state, const std::string& tool) {
    ProcessMachine& m = Machine();
    snmptest::CompareWalks(state,
                           {tool, "127.0.0.1:" + std::to_string(m.machine.Port()), m.machine.Community(), kElmRunTable,
                            m.machine.HostPid()},
                           m.snmpd);
}

void BM_ElmRunTableGetNext(benchmark::State& state) { Compare(state, "snmpwalk"); }
void BM_ElmRunTableGetBulk(benchmark::State& state) { Compare(state, "snmpbulkwalk"); }

void BM_ScanThousandProcesses(benchmark::State& state) {
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    pdh_testing::ProcFixture proc;
    for (int pid = 1000; pid < 1000 + kProcesses; ++pid)
        proc.add({.pid = pid, .executable = "worker" + std::to_string(pid % 50)});
    sysappl::RegData store;
    for (auto _ : state) {
        if (!store.UpdateProcessList() || store.Processes().size() != kProcesses) state.SkipWithError("scan failed");
    }
}

BENCHMARK(BM_ScanThousandProcesses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElmRunTableGetNext)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElmRunTableGetBulk)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
