/*
 * Builds and runs an SNMP service host for the tests. SnmpHostMachine picks two free UDP ports,
 * writes the service's registry parameters and starts snmptrapd. It then starts the host either as
 * a console child process or through the service manager, and returns only once an snmpget
 * answers. Address turns a Transport into Net-SNMP's address text, which is used both for the
 * host's AgentAddress list and for the tools that Tool runs. The destructor stops what the
 * constructor started: the service first, then the console host, then the trap receiver.
 */
#include "host_fixture.h"

#include "machine_setup.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "win/files.h"
#include "win/registry.h"
#include "win/services.h"

namespace snmptest {
namespace {

constexpr char16_t kParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters";

// Widens each char to one char16_t, which is correct UTF-16 only for ASCII text, such as the
// addresses and ports passed here.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::vector<Transport> AvailableTransports() {
    std::vector<Transport> transports{Transport::Udp, Transport::Tcp, Transport::Local};
    if (LoopbackHasIpv6()) transports.insert(transports.end(), {Transport::Udp6, Transport::Tcp6});
    return transports;
}

bool IsIpv6(Transport transport) { return transport == Transport::Udp6 || transport == Transport::Tcp6; }

// Order matters here. The registry is written before the host starts, because the host reads it at
// startup. snmptrapd is listening before the host, so traps sent while the host starts can be
// received.
SnmpHostMachine::SnmpHostMachine(unsigned rows, Launch launch, std::vector<Transport> transports, unsigned openFiles) {
    port_ = FreeUdpPort();
    trapPort_ = FreeUdpPort();
    Configure(rows, transports);
    StartTrapReceiver();
    if (launch == Launch::Service) {
        StartService();
    } else {
        std::vector<std::string> argv{BuildDir() + "/system32/snmp.exe", "-console"};
        // prlimit sets the limit, then becomes the host: HostPid is the host's
        if (openFiles) argv.insert(argv.begin(), {"prlimit", "--nofile=" + std::to_string(openFiles) + ":", "--"});
        host_ = std::make_unique<BackgroundProcess>(argv, (root_.path() / "snmp.log").string());
    }
    // If no answer comes, this throws and the destructor does not run, but the members' own
    // destructors still stop trapd_ and host_.
    WaitUntilAnswering();
}

SnmpHostMachine::~SnmpHostMachine() {
    // The service is stopped only if this object started it; host_ is reset before trapd_, so the
    // receiver is still running while the host stops.
    if (serviceStarted_) StopService();
    host_.reset();
    trapd_.reset();
}

// Makes up to 20 snmpget probes, each waiting one second for a reply with no retry (Tool passes -t
// 1 -r 0), and returns at the first that exits with 0. On failure the error carries the last
// probe's output and, for a console host, the host's output.
void SnmpHostMachine::WaitUntilAnswering() {
    ToolResult probe{};
    for (int attempt = 0; attempt < 20; ++attempt) {
        probe = Tool("snmpget", "2c", "public", {"1.3.6.1.4.1.99999.1.2.1.0"});
        if (probe.exitCode == 0) return;
    }
    throw std::runtime_error("the SNMP service did not answer: " + probe.output + (host_ ? host_->Output() : ""));
}

void SnmpHostMachine::StartService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) throw std::runtime_error("OpenSCManagerW failed: " + std::to_string(GetLastError()));
    SC_HANDLE service = CreateServiceW(manager, u"SNMP", u"SNMP Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\WINDOWS\\system32\\snmp.exe",
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    bool started = service && StartServiceW(service, 0, nullptr);
    // Read before the handles are closed, since closing may change it; the reported error is from
    // whichever of CreateServiceW or StartServiceW failed.
    DWORD error = GetLastError();
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (!started) throw std::runtime_error("the service SNMP did not start: " + std::to_string(error));
    serviceStarted_ = true;
}

int SnmpHostMachine::StopHost() { return host_->Stop(); }

DWORD SnmpHostMachine::StopService() {
    // Cleared first, so the destructor does not stop the service a second time, whatever this
    // call's outcome.
    serviceStarted_ = false;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, u"SNMP", SERVICE_STOP | SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    // Once a stop request is accepted, the state is polled every 20 ms for up to 10 s. When no
    // service handle is obtained, status stays zero-initialised and 0 is returned.
    if (service && ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return status.dwCurrentState;
}

std::string SnmpHostMachine::Address(Transport transport) const {
    const std::string port = std::to_string(port_);
    switch (transport) {
    case Transport::Udp:
        return "udp:127.0.0.1:" + port;
    case Transport::Tcp:
        return "tcp:127.0.0.1:" + port;
    case Transport::Udp6:
        return "udp6:[::1]:" + port;
    case Transport::Tcp6:
        return "tcp6:[::1]:" + port;
    case Transport::Local:
        return "unix:" + (root_.path() / "snmp.sock").string();
    }
    throw std::invalid_argument("unknown transport");
}

void SnmpHostMachine::Configure(unsigned rows, const std::vector<Transport>& transports) {
    std::u16string parameters = kParameters;
    std::u16string agentKey = u"SOFTWARE\\Orvik\\SnmpTestAgent\\CurrentVersion";
    // Loaded first: agents that fail to load or to initialise are dropped.
    std::u16string failingKey = u"SOFTWARE\\Orvik\\SnmpFailingAgent\\CurrentVersion";
    SetString(parameters + u"\\ExtensionAgents", u"0", failingKey);
    SetString(failingKey, u"Pathname", win::windowsPath(BuildDir() + "/lib/libsnmp_failing_agent.so"));
    SetString(parameters + u"\\ExtensionAgents", u"00", u"SOFTWARE\\Orvik\\MissingAgent");
    SetString(u"SOFTWARE\\Orvik\\MissingAgent", u"Pathname", u"C:\\no\\such\\agent.dll");
    SetString(parameters + u"\\ExtensionAgents", u"1", agentKey);
    SetString(agentKey, u"Pathname", win::windowsPath(BuildDir() + "/lib/libsnmp_test_agent.so"));
    SetDword(u"SOFTWARE\\Orvik\\SnmpTestAgent", u"Rows", rows);
    std::u16string steppingKey = u"SOFTWARE\\Orvik\\SnmpSteppingAgent\\CurrentVersion";
    SetString(parameters + u"\\ExtensionAgents", u"2", steppingKey);
    SetString(steppingKey, u"Pathname", win::windowsPath(BuildDir() + "/lib/libsnmp_stepping_agent.so"));
    std::u16string busyKey = u"SOFTWARE\\Orvik\\SnmpBusyAgent\\CurrentVersion";
    SetString(parameters + u"\\ExtensionAgents", u"3", busyKey);
    SetString(busyKey, u"Pathname", win::windowsPath(BuildDir() + "/lib/libsnmp_busy_agent.so"));
    SetDword(parameters + u"\\ValidCommunities", u"public", 4);
    SetDword(parameters + u"\\ValidCommunities", u"private", 8);
    std::string listen;
    for (Transport transport : transports) listen += (listen.empty() ? "" : ",") + Address(transport);
    SetString(parameters, u"AgentAddress", Utf16(listen));
    std::u16string trapSink = Utf16("127.0.0.1:" + std::to_string(trapPort_));
    // Both destinations point at the receiver's port; only "v2sink" gets Version 2, so "public"
    // receives v1 traps.
    SetString(parameters + u"\\TrapConfiguration\\public", u"1", trapSink);
    SetString(parameters + u"\\TrapConfiguration\\v2sink", u"1", trapSink);
    SetDword(parameters + u"\\TrapConfiguration\\v2sink", u"Version", 2);
}

// The configuration turns off authorization, so traps under any community are logged, and it
// prints each trap as one line starting with TRAP1 or TRAP2 by its version. The receiver runs in
// the foreground with no other config files and logs to stdout, which is collected in
// snmptrapd.log. It uses numeric OIDs with no MIBs loaded.
void SnmpHostMachine::StartTrapReceiver() {
    std::string config = (root_.path() / "snmptrapd.conf").string();
    std::ofstream(config) << "disableAuthorization yes\n"
                          << "format1 TRAP1 %a %N %w %q %v\\n\n"
                          << "format2 TRAP2 %v\\n\n";
    trapd_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"snmptrapd", "-f", "-C", "-c", config, "-Lo", "-n", "-On", "-M", "/dev/null",
                                 "-p", (root_.path() / "snmptrapd.pid").string(),
                                 "udp:127.0.0.1:" + std::to_string(trapPort_)},
        (root_.path() / "snmptrapd.log").string());
    // The startup banner in the log signals that the receiver is up; after 10 s without it the
    // constructor throws with the log's text.
    if (!trapd_->WaitForOutput("NET-SNMP version", 10))
        throw std::runtime_error("snmptrapd did not start: " + trapd_->Output());
}

ToolResult SnmpHostMachine::Tool(const std::string& tool, const std::string& version, const std::string& community,
                                 const std::vector<std::string>& arguments, Transport over) const {
    // Every call gets a one-second timeout, no retry, numeric OIDs and no MIBs; the caller's
    // arguments come after the address, last on the command line.
    std::vector<std::string> argv{tool, "-v", version, "-c", community, "-t", "1", "-r", "0", "-On", "-M", "/dev/null",
                                  Address(over)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunTool(argv);
}

}  // namespace snmptest
