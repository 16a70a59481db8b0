/*
 * Sets up a throwaway machine for SysApplAgent tests. The constructor registers the engine library
 * and writes its state, fills the registry with the fixture application tree, and registers the
 * agent DLL with the SNMP service on a free loopback port with a random community. Unless told
 * otherwise, it then starts the host, which StartHost polls until the agent answers. Tool runs a
 * Net-SNMP command with numeric names and no MIB files, and Walk and ParseLines turn its output
 * into Lines. RunningProgram forks and execs a fixture program and kills and reaps it on Stop or
 * destruction.
 */
#include "sysappl_machine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "machine_setup.h"
#include "quenta/state.h"
#include "win/resources.h"
#include "win/text.h"

namespace sysappl_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snmptest::SetDword;
using snmptest::SetString;

constexpr char16_t kParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters";
constexpr char16_t kAgentKey[] = u"SOFTWARE\\Tolvex Systems, Inc.\\SnmpSysAppAgent\\CurrentVersion";
constexpr char16_t kApps[] = u"SOFTWARE\\Tolvex Systems, Inc.\\SnmpSysAppAgent\\Installed Apps";
constexpr char16_t kSettings[] = u"SOFTWARE\\Tolvex Systems, Inc.\\KitSettings";

// Each element gets the same install path and type, is always executable, and takes its primary
// and required flags from the arguments.
void AddElement(const std::u16string& app, const std::u16string& element, const std::u16string& name,
                DWORD primary, DWORD required) {
    std::u16string key = std::u16string(kApps) + u"\\" + app + u"\\Installed Elements\\" + element;
    SetString(key, u"Name", name);
    SetString(key, u"InstallPath", u"C:\\Program Files\\Fixture");
    SetString(key, u"Type", u"application");
    SetDword(key, u"RoleExec", 1);
    SetDword(key, u"RolePrimary", primary);
    SetDword(key, u"RoleRequired", required);
}

}  // namespace

// Drops one leading dot and splits on dots, so ".1.3.6" gives {1, 3, 6}; std::stoul throws on a
// part that is not a number.
std::vector<unsigned> ParseOid(const std::string& text) {
    std::vector<unsigned> oid;
    std::istringstream in(text[0] == '.' ? text.substr(1) : text);
    for (std::string part; std::getline(in, part, '.');) oid.push_back(static_cast<unsigned>(std::stoul(part)));
    return oid;
}

// Inverse of ParseOid without a leading dot: {1, 3, 6} gives "1.3.6".
std::string OidText(const std::vector<unsigned>& oid) {
    std::string text;
    for (unsigned id : oid) text += (text.empty() ? "" : ".") + std::to_string(id);
    return text;
}

std::vector<Line> ParseLines(const std::string& output) {
    std::vector<Line> lines;
    std::istringstream in(output);
    std::string text;
    while (std::getline(in, text)) {
        size_t equals = text.find(" = ");
        if (text.empty() || text[0] != '.' || equals == std::string::npos) continue;
        std::string oid = text.substr(1, equals - 1);
        lines.push_back({ParseOid(oid), oid, text.substr(equals + 3)});
    }
    return lines;
}

// The child execs the program with the path as argv[0]; if exec fails the child exits with 127 at
// once. If fork fails, pid_ stays negative and Stop does nothing.
RunningProgram::RunningProgram(const fs::path& program, const std::vector<std::string>& arguments) {
    pid_ = fork();
    if (pid_ == 0) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

RunningProgram::~RunningProgram() { Stop(); }

// SIGKILL, then waitpid to reap the child; setting pid_ to -1 makes later calls and the destructor
// do nothing.
void RunningProgram::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Throws unless the engine library exports DllRegisterServer and it returns S_OK; the host starts
// here only when startHost is set.
SysApplMachine::SysApplMachine(MachineOptions options) : options_(std::move(options)) {
    HMODULE engine = LoadLibraryW(u"C:\\WINDOWS\\system32\\QuentaEngine.dll");
    auto registerServer = engine ? reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(engine, "DllRegisterServer"))) : nullptr;
    if (!registerServer || registerServer() != S_OK) throw std::runtime_error("the engine stand-in did not register");
    quenta::writeState(options_.engineState);
    InstallTree();
    RegisterAgent(options_);
    if (options_.startHost) StartHost();
}

void SysApplMachine::StartHost() {
    std::vector<std::string> argv{snmptest::BuildDir() + "/system32/snmp.exe", "-console"};
    setenv("TZ", "UTC0", 1);  // dates compare as UTC with offset octets "-", 0, 0
    // Set only while the host is spawned so that it inherits the variable, then unset so later
    // child processes of the test do not.
    if (!options_.procRoot.empty()) setenv("ORVIK_PROC_ROOT", options_.procRoot.c_str(), 1);
    host_ = std::make_unique<snmptest::BackgroundProcess>(argv, (root_.path() / "snmp.log").string());
    unsetenv("ORVIK_PROC_ROOT");
    // Up to 60 tries 500 ms apart (about 30 s) for a package-table GET to return an INTEGER;
    // otherwise throws with the host log attached.
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (Tool("snmpget", "2c", {"1.3.6.1.2.1.54.1.1.1.1.1.1"}).output.find("INTEGER") != std::string::npos) return;
        std::this_thread::sleep_for(500ms);
    }
    throw std::runtime_error("SysApplAgent does not answer through the host: " + HostLog());
}

// StartHost must have run, since host_ is set only there.
int SysApplMachine::StopHost() { return host_->Stop(); }

// Stops the host before root_ and the other members are destroyed.
SysApplMachine::~SysApplMachine() { host_.reset(); }

fs::path SysApplMachine::Program(const std::string& name) const {
    return root_.driveC() / "Program Files" / "Fixture" / name;
}

// Two applications of fixture programs: "Fixture App" (fixtured, primary and required) and the engine's
// "HTTP Subsystem" (quentahttp), plus a package without elements.
void SysApplMachine::InstallTree() {
    // Program("") ends in a separator, so its parent_path is the Fixture directory itself.
    fs::create_directories(Program("").parent_path());
    // Each fixture program is a copy of sleep, so its argument is a time in seconds; copy_file
    // throws if the target already exists.
    for (const char* name : {"fixtured", "quentahttp"}) fs::copy_file("/bin/sleep", Program(name));
    std::u16string fixture = std::u16string(kApps) + u"\\Fixture App";
    SetString(fixture, u"Name", u"Fixture App");
    SetString(fixture, u"Version", u"1.2");
    SetString(fixture, u"Serial", u"N/A");
    SetString(fixture, u"InstallDate", u"06-15-2004 3:07:09 PM");
    SetString(fixture, u"InstallPath", u"C:\\Program Files\\Fixture");
    AddElement(u"Fixture App", u" 1", u"fixtured", 1, 1);
    std::u16string http = std::u16string(kApps) + u"\\HTTP Subsystem";
    SetString(http, u"Name", u"HTTP Subsystem");
    SetString(http, u"Version", u"5.0");
    SetString(http, u"Manufacturer", u"Quenta");
    SetString(http, u"InstallDate", u"Jun 15, 2004 03:07:09 AM");
    SetString(http, u"AdminPage", u"http://localhost/admin");
    AddElement(u"HTTP Subsystem", u" 1", u"quentahttp", 1, 0);
    std::u16string documentation = std::u16string(kApps) + u"\\Documentation";
    SetString(documentation, u"Name", u"Documentation");
    SetString(documentation, u"Version", u"");
    SetString(documentation, u"InstallDate", u"");
}

// Links the built DLL into the machine's program directory and writes the agent's refresh
// settings; PdhWaitTime is written only when it is nonzero, so 0 keeps the agent's default.
void SysApplMachine::RegisterAgent(const MachineOptions& options) {
    fs::path kit = root_.driveC() / "Program Files" / "Orvik Kit";
    fs::create_directories(kit);
    fs::create_symlink(fs::path(snmptest::BuildDir()) / "kit" / "SysApplAgent.dll", kit / "SysApplAgent.dll");
    SetString(kAgentKey, u"Pathname", u"C:\\Program Files\\Orvik Kit\\SysApplAgent.dll");
    SetDword(kSettings, u"RegistryRefreshTime", 1);
    SetDword(kSettings, u"ProcessRefreshTime", options.processRefreshSeconds);
    if (options.pdhWaitMilliseconds) SetDword(kSettings, u"PdhWaitTime", options.pdhWaitMilliseconds);
    SetDword(kSettings, u"SnmpLogLevel", 2);
    SetDword(kSettings, u"SnmpLogOutput", 1);
    port_ = snmptest::FreeUdpPort();
    std::random_device random;
    // Two random_device draws make a community that other runs are unlikely to guess or share.
    community_ = "c" + std::to_string(random()) + std::to_string(random());
    std::u16string parameters = kParameters;
    // The service finds the agent through this value, which names the key whose Pathname gives the
    // DLL.
    SetString(parameters + u"\\ExtensionAgents", u"SysAppl", kAgentKey);
    SetDword(parameters + u"\\ValidCommunities", win::toUtf16(community_), 8);
    SetString(parameters, u"AgentAddress", win::toUtf16("udp:127.0.0.1:" + std::to_string(port_)));
}

// Whole log as text, or empty if it cannot be opened.
std::string SysApplMachine::HostLog() const {
    std::stringstream text;
    text << std::ifstream(root_.path() / "snmp.log").rdbuf();
    return text.str();
}

// -On and -M /dev/null keep every name numeric, which ParseLines needs; -t 5 -r 0 allows one
// 5-second try per request. The caller's arguments follow the agent address.
ToolResult SysApplMachine::Tool(const std::string& tool, const std::string& version,
                                const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{tool, "-v", version, "-c", community_, "-t", "5", "-r", "0", "-On", "-M", "/dev/null",
                                  "127.0.0.1:" + std::to_string(port_)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return snmptest::RunTool(argv, 120);
}

std::vector<Line> SysApplMachine::Walk(const std::string& tool, const std::string& version) const {
    std::vector<std::string> arguments;
    if (tool == "snmpwalk" || tool == "snmpbulkwalk") arguments.push_back("-Cc");  // we check the order ourselves
    arguments.push_back(kView);
    std::vector<Line> lines = ParseLines(Tool(tool, version, arguments).output);
    // rfind(..., 0) == 0 is a prefix test; drops the end-of-view marker lines so that walks
    // compare object by object.
    std::erase_if(lines, [](const Line& line) { return line.value.rfind("No more variables", 0) == 0; });
    return lines;
}

}  // namespace sysappl_test
