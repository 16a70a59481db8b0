// A machine root with the whole server MIB path running: the Quenta server stand-in, DataSvc as a service,
// the SNMP service host on a free loopback port with MsgAgent.dll registered under a community made for the
// test, and snmptrapd receiving the host's traps on another loopback port.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "processes.h"
#include "quenta/standin.h"
#include "testsupport/scoped_machine_root.h"
#include "win/base.h"

namespace msgagent_test {

using snmptest::BackgroundProcess;
using snmptest::ToolResult;

// One line of a Net-SNMP tool's -On output: ".1.3.6...= TYPE: value".
struct Line {
    std::string oid;    // without the leading dot
    std::string value;  // "INTEGER: 4", "STRING: \"Idle\"", ...
};
std::vector<Line> ParseLines(const std::string& output);

class ServerMibMachine {
public:
    // withTrapReceiver false: no snmptrapd is started; traps go to TrapPort() for the caller to receive.
    explicit ServerMibMachine(bool withTrapReceiver = true);
    ~ServerMibMachine();
    ServerMibMachine(const ServerMibMachine&) = delete;
    ServerMibMachine& operator=(const ServerMibMachine&) = delete;

    // A Net-SNMP tool against the host with the machine's community: tool, version ("1" or "2c"), arguments.
    ToolResult Tool(const std::string& tool, const std::string& version,
                    const std::vector<std::string>& arguments) const;
    quenta::testing::StandIn& Quenta() { return *quenta_; }
    const BackgroundProcess& TrapReceiver() const { return *trapd_; }
    // MsgAgent's and DataSvc's logs, for failure messages.
    std::string Logs() const;
    int Port() const { return port_; }
    pid_t HostPid() const { return host_->Pid(); }
    int TrapPort() const { return trapPort_; }
    const std::filesystem::path& Root() const { return root_.path(); }
    const std::string& Community() const { return community_; }

    // Reports one event through FlEmsSvc.exe; its exit code (0: S_OK, 1: no agent listening).
    int RaiseEvent(const std::string& source, const std::string& description);
    // Starts and stops the SNMP host (and with it MsgAgent).
    void StartHost();
    void StopHost();
    // Stops DataSvc through the service manager and starts it again.
    void RestartDataSvc();
    // Sets a DataSvc service state through the service manager; its final state.
    DWORD ControlDataSvc(bool start);

private:
    void InstallDataSvcAndAgent();
    void ConfigureHost();
    void StartTrapReceiver();

    testsupport::ScopedMachineRoot root_;
    std::unique_ptr<quenta::testing::StandIn> quenta_;
    std::string community_;
    int port_ = 0;
    int trapPort_ = 0;
    std::unique_ptr<BackgroundProcess> trapd_;
    std::unique_ptr<BackgroundProcess> host_;
};

}  // namespace msgagent_test
