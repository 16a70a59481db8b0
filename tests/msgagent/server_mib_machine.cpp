#include "server_mib_machine.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "machine_setup.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/services.h"
#include "win/text.h"
#include "win/xml.h"

namespace msgagent_test {
namespace {

using snmptest::BuildDir;
using snmptest::CreateKey;
using snmptest::SetDword;
using snmptest::SetString;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char16_t kParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters";
constexpr char16_t kAgentKey[] = u"SOFTWARE\\Tolvex Systems, Inc.\\SnmpQuentaAgent\\CurrentVersion";

std::string RandomCommunity() {
    std::random_device random;
    std::ostringstream text;
    text << "c" << std::hex << random() << random();
    return text.str();
}

std::string ReadText(const fs::path& file) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

}  // namespace

std::vector<Line> ParseLines(const std::string& output) {
    std::vector<Line> lines;
    std::istringstream in(output);
    std::string text;
    while (std::getline(in, text)) {
        size_t equals = text.find(" = ");
        if (text.empty() || text[0] != '.' || equals == std::string::npos) continue;
        if (text.find("No more variables left", equals) != std::string::npos) continue;  // end of the MIB view
        lines.push_back({text.substr(1, equals - 1), text.substr(equals + 3)});
    }
    return lines;
}

ServerMibMachine::ServerMibMachine(bool withTrapReceiver) {
    quenta_ = std::make_unique<quenta::testing::StandIn>();
    if (FAILED(quenta_->installResult()) || !quenta_->start())
        throw std::runtime_error("the Quenta server stand-in did not start");
    InstallDataSvcAndAgent();
    ConfigureHost();
    if (withTrapReceiver) StartTrapReceiver();
    StartHost();
}

ServerMibMachine::~ServerMibMachine() {
    StopHost();
    ControlDataSvc(false);
    trapd_.reset();
    quenta_.reset();
}

void ServerMibMachine::InstallDataSvcAndAgent() {
    fs::path kit = root_.path() / "drive_c" / "Program Files" / "Orvik Kit";
    fs::create_directories(kit);
    fs::path build = BuildDir();
    fs::create_symlink(build / "kit" / "DataSvc.exe", kit / "DataSvc.exe");
    fs::copy_file(build / "kit" / "DataSvc.cfg", kit / "DataSvc.cfg");
    fs::create_symlink(build / "kit" / "MsgAgent.dll", kit / "MsgAgent.dll");
    fs::copy_file(build / "kit" / "MsgAgent.cfg", kit / "MsgAgent.cfg");
    fs::permissions(kit / "MsgAgent.cfg", fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    XmlDomRegisterServer();
    for (const char16_t* key : {u"SOFTWARE\\Classes\\AppID", u"SOFTWARE\\Classes\\Interface",
                                u"SOFTWARE\\Classes\\TypeLib", u"SYSTEM\\CurrentControlSet\\Services"})
        RegCloseKey(CreateKey(key));
    ToolResult installed = snmptest::RunTool({(kit / "DataSvc.exe").string(), "-Service"});
    if (installed.exitCode != 0) throw std::runtime_error("DataSvc -Service failed: " + installed.output);
    SetString(kAgentKey, u"Pathname", u"C:\\Program Files\\Orvik Kit\\MsgAgent.dll");
}

void ServerMibMachine::ConfigureHost() {
    port_ = snmptest::FreeUdpPort();
    trapPort_ = snmptest::FreeUdpPort();
    community_ = RandomCommunity();
    std::u16string parameters = kParameters;
    SetString(parameters + u"\\ExtensionAgents", u"TolvexQuenta", kAgentKey);
    SetDword(parameters + u"\\ValidCommunities", win::toUtf16(community_), 8);  // read-write: the agent itself refuses SETs
    SetString(parameters, u"AgentAddress", win::toUtf16("udp:127.0.0.1:" + std::to_string(port_)));
    SetString(parameters + u"\\TrapConfiguration\\" + win::toUtf16(community_), u"1",
              win::toUtf16("127.0.0.1:" + std::to_string(trapPort_)));
}

void ServerMibMachine::StartTrapReceiver() {
    std::string config = (root_.path() / "snmptrapd.conf").string();
    std::ofstream(config) << "disableAuthorization yes\n"
                          << "format1 TRAP1 %N %w %q %v\\n\n"
                          << "format2 TRAP2 %v\\n\n";
    trapd_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"snmptrapd", "-f", "-C", "-c", config, "-Lo", "-n", "-On", "-M", "/dev/null", "-p",
                                 (root_.path() / "snmptrapd.pid").string(),
                                 "udp:127.0.0.1:" + std::to_string(trapPort_)},
        (root_.path() / "snmptrapd.log").string());
    if (!trapd_->WaitForOutput("NET-SNMP version", 10))
        throw std::runtime_error("snmptrapd did not start: " + trapd_->Output());
}

void ServerMibMachine::StartHost() {
    host_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{BuildDir() + "/system32/snmp.exe", "-console"}, (root_.path() / "snmp.log").string());
    for (int attempt = 0; attempt < 60; ++attempt) {
        // The agent answers, with a value or, while DataSvc has none, with genErr.
        std::string answer = Tool("snmpget", "2c", {"1.3.6.1.4.1.9.9.385.1.2.1.0"}).output;
        if (answer.find("INTEGER") != std::string::npos || answer.find("genErr") != std::string::npos) return;
        std::this_thread::sleep_for(500ms);
    }
    throw std::runtime_error("MsgAgent does not answer through the host: " + host_->Output() + Logs());
}

void ServerMibMachine::StopHost() { host_.reset(); }

std::string ServerMibMachine::Logs() const {
    fs::path logs = root_.path() / "drive_c" / "Program Files" / "Orvik Kit" / "Logs";
    return "\nMsgAgent.log:\n" + ReadText(logs / "MsgAgent.log") + "\nDataSvc.log:\n" + ReadText(logs / "DataSvc.log");
}

ToolResult ServerMibMachine::Tool(const std::string& tool, const std::string& version,
                                  const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{tool, "-v", version, "-c", community_, "-t", "5", "-r", "0", "-On", "-M", "/dev/null",
                                  "127.0.0.1:" + std::to_string(port_)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return snmptest::RunTool(argv, 60);
}

int ServerMibMachine::RaiseEvent(const std::string& source, const std::string& description) {
    return snmptest::RunTool({ORVIK_FLEMSSVC, "3", source, "Ports", "1204", "2004-03-15 10:00:05", "admin", "VM1",
                              description, "notes"})
        .exitCode;
}

DWORD ServerMibMachine::ControlDataSvc(bool start) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, u"DataSvc", SERVICE_ALL_ACCESS) : nullptr;
    SERVICE_STATUS status{};
    if (service) {
        if (start)
            StartServiceW(service, 0, nullptr);
        else
            ControlService(service, SERVICE_CONTROL_STOP, &status);
        DWORD goal = start ? SERVICE_RUNNING : SERVICE_STOPPED;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (QueryServiceStatus(service, &status) && status.dwCurrentState != goal &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        CloseServiceHandle(service);
    }
    if (manager) CloseServiceHandle(manager);
    return status.dwCurrentState;
}

void ServerMibMachine::RestartDataSvc() {
    if (ControlDataSvc(false) != SERVICE_STOPPED) throw std::runtime_error("DataSvc did not stop");
    if (ControlDataSvc(true) != SERVICE_RUNNING) throw std::runtime_error("DataSvc did not start again");
}

}  // namespace msgagent_test
