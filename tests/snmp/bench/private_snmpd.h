// What the SNMP benchmarks compare the service with: a private snmpd on a free loopback port serving its own
// MIBs, and idle processes that give its hrSWRunTable as many objects as the walk it is compared with.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "processes.h"

namespace snmptest {

inline const std::string kHrSWRunTable = ".1.3.6.1.2.1.25.4.2";

class PrivateSnmpd {
public:
    PrivateSnmpd();
    ~PrivateSnmpd();
    PrivateSnmpd(const PrivateSnmpd&) = delete;
    PrivateSnmpd& operator=(const PrivateSnmpd&) = delete;

    std::string Agent() const { return "127.0.0.1:" + std::to_string(port_); }
    pid_t Pid() const { return process_->Pid(); }

private:
    std::filesystem::path folder_;
    int port_;
    std::unique_ptr<BackgroundProcess> process_;
};

// Children that wait until the object goes, enough for the machine to run at least `processes` processes
// (hrSWRunTable has seven objects per process).
class IdleProcesses {
public:
    explicit IdleProcesses(size_t processes);
    ~IdleProcesses();
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;

private:
    std::vector<pid_t> children_;
};

// The hrSWRunTable rows that give about `objects` objects.
constexpr size_t HrSWRunRowsFor(size_t objects) { return (objects + 6) / 7; }

// One walk with a Net-SNMP tool (snmpwalk, snmpbulkwalk) over SNMPv2c: its time, the tool's CPU time, the objects
// it listed and the bytes it printed. Throws when the walk fails.
struct Walk {
    double microseconds;
    double toolCpuMicroseconds;
    size_t objects;
    size_t outputBytes;
};
Walk TimeWalk(const std::string& tool, const std::string& agent, const std::string& community,
              const std::string& root);

// The time all threads of a process have run on a CPU, from the scheduler's account.
double CpuMilliseconds(pid_t pid);

// Walks `ours` and the private snmpd's hrSWRunTable by turns, once per benchmark iteration each, so that both
// see the same load. Before each walk the objects after its table are read, untimed, so that neither walk pays
// for a refresh of what follows its table (measured apart where it matters). Reports the medians per object and
// their ratio as counters, and prints them with the tools' CPU time and output per object. With the pid of the
// server behind `ours`, also the CPU time per object each server spent over all the walks (the load of a shared
// machine moves the walk times, not these).
struct WalkPair {
    std::string tool, agent, community, root;
    pid_t server = -1;
};
void CompareWalks(benchmark::State& state, const WalkPair& ours, const PrivateSnmpd& snmpd);

}  // namespace snmptest
