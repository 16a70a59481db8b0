// A machine root with the SNMP service configured for the test agent, the service running from a console on
// a free loopback port, and snmptrapd receiving its traps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "processes.h"
#include "win/base.h"
#include "testsupport/scoped_machine_root.h"

namespace snmptest {

// How the SNMP service runs: from a console, or as the service "SNMP" under the service manager.
enum class Launch { Console, Service };

// The transports the service can listen on: UDP and TCP on 127.0.0.1 and on ::1, all on the machine's port, and
// a local socket in the machine root.
enum class Transport { Udp, Tcp, Udp6, Tcp6, Local };

// Every transport, the IPv6 ones only where the loopback interface has ::1.
std::vector<Transport> AvailableTransports();
bool IsIpv6(Transport transport);

class SnmpHostMachine {
public:
    // The test agent, the stepping agent, the busy agent and, before them, a failing agent and a missing
    // library (test_agent/*.cpp) are configured; rows: the test table's row count. Communities "public"
    // (read-only) and "private" (read-write); traps to snmptrapd as v1 under "public" and as v2c under "v2sink".
    // The service listens on the given transports. A console host runs with at most `openFiles` descriptors
    // (the soft limit of RLIMIT_NOFILE, its hard limit the test's, so that a test may raise it while the host runs)
    // when it is not 0, with the test's own limit otherwise.
    explicit SnmpHostMachine(unsigned rows = 3, Launch launch = Launch::Console,
                             std::vector<Transport> transports = {Transport::Udp}, unsigned openFiles = 0);
    ~SnmpHostMachine();

    int Port() const { return port_; }
    std::string Agent() const { return "127.0.0.1:" + std::to_string(port_); }
    // The service's address on a transport, as Net-SNMP names it: "tcp6:[::1]:1161", "unix:/tmp/.../snmp.sock".
    std::string Address(Transport transport) const;
    // The console host's process.
    pid_t HostPid() const { return host_->Pid(); }
    // Stops the console host with SIGTERM; its exit status, -1 for a signal or no end within 5 s.
    int StopHost();
    std::string HostOutput() const { return host_->Output(); }
    // A Net-SNMP tool against the host: tool, version ("1" or "2c"), community, then its own arguments; over UDP
    // on 127.0.0.1 unless another transport is given.
    ToolResult Tool(const std::string& tool, const std::string& version, const std::string& community,
                    const std::vector<std::string>& arguments, Transport over = Transport::Udp) const;
    const BackgroundProcess& TrapReceiver() const { return *trapd_; }
    const testsupport::ScopedMachineRoot& Root() const { return root_; }
    // Stops the service "SNMP" through the service manager; its final state.
    DWORD StopService();

private:
    void Configure(unsigned rows, const std::vector<Transport>& transports);
    void StartTrapReceiver();
    void StartService();
    void WaitUntilAnswering();

    testsupport::ScopedMachineRoot root_;
    int port_ = 0;
    int trapPort_ = 0;
    std::unique_ptr<BackgroundProcess> trapd_;
    std::unique_ptr<BackgroundProcess> host_;  // the console host
    bool serviceStarted_ = false;
};

}  // namespace snmptest
