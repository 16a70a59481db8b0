// A machine root with the SNMP service host on a free loopback port and SysApplAgent.dll registered as
// "SysAppl", over an installed-applications tree of fixture programs, the telephony engine stand-in, and the
// real procfs or a made-up one.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "processes.h"
#include "testsupport/scoped_machine_root.h"

namespace sysappl_test {

using snmptest::ToolResult;

constexpr char kView[] = "1.3.6.1.2.1.54.1";

struct Line {
    std::vector<unsigned> oid;
    std::string text;   // without the leading dot
    std::string value;  // "INTEGER: 4", "STRING: \"x\"", ...
};
std::vector<Line> ParseLines(const std::string& output);
std::vector<unsigned> ParseOid(const std::string& text);
std::string OidText(const std::vector<unsigned>& oid);

// A program of the fixture tree running until the object goes.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    ~RunningProgram();
    pid_t Pid() const { return pid_; }
    void Stop();

private:
    pid_t pid_ = -1;
};

struct MachineOptions {
    std::string procRoot;                 // empty: the real /proc
    unsigned processRefreshSeconds = 1;
    unsigned pdhWaitMilliseconds = 0;     // 0: the agent's own
    std::string engineState = "subsystem IN_SERVICE HTTP Subsystem\n";
    bool startHost = true;                // false: the caller starts it with StartHost
};

class SysApplMachine {
public:
    explicit SysApplMachine(MachineOptions options = {});
    ~SysApplMachine();
    void StartHost();
    // Stops the host with SIGTERM; its exit status, -1 for a signal or no end within 5 s.
    int StopHost();

    // A Net-SNMP tool against the host: tool, version ("1" or "2c"), then its own arguments.
    ToolResult Tool(const std::string& tool, const std::string& version, const std::vector<std::string>& arguments) const;
    std::vector<Line> Walk(const std::string& tool = "snmpwalk", const std::string& version = "2c") const;
    // The fixture tree's programs: copies of a system program under their own names.
    std::filesystem::path Program(const std::string& name) const;
    const std::filesystem::path& Root() const { return root_.path(); }
    std::string HostLog() const;
    int Port() const { return port_; }
    pid_t HostPid() const { return host_ ? host_->Pid() : -1; }
    const std::string& Community() const { return community_; }

private:
    void InstallTree();
    void RegisterAgent(const MachineOptions& options);

    MachineOptions options_;
    testsupport::ScopedMachineRoot root_;
    std::string community_;
    int port_ = 0;
    std::unique_ptr<snmptest::BackgroundProcess> host_;
};

}  // namespace sysappl_test
