// Child processes for the SNMP tests: Net-SNMP's tools run to completion, and the host and trap receiver
// kept running for a test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace snmptest {

struct ToolResult {
    int exitCode;
    std::string output;  // standard output and standard error
};

// Runs a program found on PATH; killed after timeoutSeconds.
ToolResult RunTool(const std::vector<std::string>& argv, int timeoutSeconds = 20);

// A process running for the life of the object, its output collected in a file; stopped with SIGTERM
// (then SIGKILL) and reaped when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, std::string outputFile);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    std::string Output() const;
    // Waits up to timeoutSeconds for the output to contain text.
    bool WaitForOutput(const std::string& text, int timeoutSeconds) const;
    // Stops the process; its exit status (or -1).
    int Stop();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string outputFile_;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
int FreeUdpPort();

// Whether the loopback interface has the IPv6 address ::1.
bool LoopbackHasIpv6();

// The sockets of a process that accept connections or datagrams on a port of their own: "tcp 0.0.0.0:199"
// for each TCP listener, "udp 127.0.0.1:1161" for each unconnected UDP socket bound to an address. IPv4 only.
std::vector<std::string> ListeningSockets(pid_t pid);

// What waits on a process's TCP sockets for the process to take it: the octets not yet read on its connections
// and the connections not yet accepted on its listeners. IPv4 only.
size_t UnreadTcp(pid_t pid);

}  // namespace snmptest
