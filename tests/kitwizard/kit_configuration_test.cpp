#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "machine_setup.h"
#include "processes.h"
#include "quenta/standin.h"
#include "testsupport/scoped_machine_root.h"
#include "testsupport/virtual_display.h"
#include "win/registry.h"
#include "win/services.h"
#include "win/text.h"
#include "win/xml.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snmptest::ToolResult;

constexpr char16_t kParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters";
constexpr char kWizardFolder[] = "Program Files/Orvik Kit Wizard";

std::string readText(const fs::path& file) {
    std::stringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
}

// Every key and value below HKEY_LOCAL_MACHINE, one line each.
void listKey(const std::u16string& path, std::string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    out += "[" + win::toUtf8(path) + "]\n";
    for (DWORD index = 0;; ++index) {
        WCHAR name[512];
        BYTE data[8192];
        DWORD nameLength = 512, dataLength = sizeof data, type = 0;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) break;
        std::ostringstream line;
        line << win::toUtf8(std::u16string_view(name, nameLength)) << " (" << type << ") =";
        for (DWORD i = 0; i < dataLength; ++i) line << ' ' << static_cast<int>(data[i]);
        out += line.str() + "\n";
    }
    for (DWORD index = 0;; ++index) {
        WCHAR name[512];
        DWORD length = 512;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        listKey(path.empty() ? std::u16string(name, length) : path + u"\\" + std::u16string(name, length), out);
    }
    RegCloseKey(key);
}

bool isLog(const fs::path& path) {
    for (const auto& part : path) {
        std::string name = part.string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "logs" || name.ends_with(".log")) return true;
    }
    return false;
}

// The machine's registry and drive C: files with their modes and contents, empty folders; logs aside.
std::string snapshot(const fs::path& driveC) {
    std::string out;
    listKey(u"", out);
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(driveC); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), driveC);
        if (isLog(relative)) continue;
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        if (it->is_symlink()) {
            entries.push_back(relative.string() + " -> " + fs::read_symlink(it->path()).string());
        } else if (it->is_regular_file()) {
            entries.push_back(relative.string() + " " + std::to_string(info.st_mode & 07777) + " " +
                              std::to_string(std::hash<std::string>()(readText(it->path()))));
        } else if (it->is_directory() && fs::is_empty(it->path())) {
            entries.push_back(relative.string() + "/");
        }
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) out += entry + "\n";
    return out;
}

// A line-by-line difference, enough to see what changed.
std::string difference(const std::string& before, const std::string& after) {
    auto lines = [](const std::string& text) {
        std::map<std::string, int> counted;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) ++counted[line];
        return counted;
    };
    auto a = lines(before), b = lines(after);
    std::string out;
    for (const auto& [line, n] : a)
        if (b[line] < n) out += "- " + line + "\n";
    for (const auto& [line, n] : b)
        if (a[line] < n) out += "+ " + line + "\n";
    return out;
}

class KitConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        netns_ = "orvik-kit-" + std::to_string(::getpid());
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {"ip", "netns", "add", netns_},
                 {"ip", "netns", "add", netns_ + "-peer"},
                 {"ip", "link", "add", "kitnbr0", "netns", netns_, "type", "veth", "peer", "name", "kitnbr1", "netns",
                  netns_ + "-peer"},
                 {"ip", "-n", netns_, "link", "set", "lo", "up"},
                 {"ip", "-n", netns_, "addr", "add", "192.168.214.1/24", "dev", "kitnbr0"},
                 {"ip", "-n", netns_, "link", "set", "kitnbr0", "up"},
                 {"ip", "-n", netns_ + "-peer", "link", "set", "kitnbr1", "up"}}) {
            ToolResult result = snmptest::RunTool(command);
            ASSERT_EQ(result.exitCode, 0) << command[2] << ": " << result.output;
        }
        PrepareMachine();
    }

    void TearDown() override {
        trapd_.reset();
        if (netns_.empty()) return;
        for (const char* service : {"SNMP", "DataSvc", "NBR"}) Control(service, false);
        for (const std::string& ns : {netns_, netns_ + "-peer"}) {
            ToolResult pids = snmptest::RunTool({"ip", "netns", "pids", ns});
            std::istringstream in(pids.output);
            for (pid_t pid; in >> pid;) ::kill(pid, SIGKILL);
            snmptest::RunTool({"ip", "netns", "del", ns});
        }
        quenta_.reset();
    }

    // The machine before the kit: the server stand-in, the SNMP service installed with its own settings, the
    // XML document class, and the wizard with its distribution tree in a folder of its own.
    void PrepareMachine() {
        XmlDomRegisterServer();
        for (const char16_t* key : {u"SOFTWARE\\Classes\\AppID", u"SOFTWARE\\Classes\\Interface",
                                    u"SOFTWARE\\Classes\\TypeLib", u"SYSTEM\\CurrentControlSet\\Services"})
            RegCloseKey(snmptest::CreateKey(key));
        quenta_ = std::make_unique<quenta::testing::StandIn>();
        ASSERT_TRUE(SUCCEEDED(quenta_->installResult()) && quenta_->start());
        const fs::path build = snmptest::BuildDir();
        const fs::path server = root_.driveC() / "Program Files" / "Quenta";
        fs::create_directories(server);
        fs::create_symlink(build / "bin" / "KdFlMgr.exe", server / "KdFlMgr.exe");
        fs::create_symlink(build / "lib" / "KdResLoader.dll", server / "KdResLoader.dll");
        // What every Windows machine has: its drivers folder, the two event logs, a host name.
        fs::create_directories(root_.driveC() / "WINDOWS" / "system32" / "drivers");
        for (const char16_t* log : {u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application",
                                    u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\System"})
            RegCloseKey(snmptest::CreateKey(log));
        snmptest::SetString(u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", u"Hostname", u"kithost");
        snmptest::SetString(u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", u"Domain", u"example.org");

        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = CreateServiceW(manager, u"SNMP", u"SNMP Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\WINDOWS\\system32\\snmp.exe",
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        community_ = "kit" + std::to_string(::getpid());
        port_ = snmptest::FreeUdpPort();
        trapPort_ = snmptest::FreeUdpPort();
        RegCloseKey(snmptest::CreateKey(std::u16string(kParameters) + u"\\ExtensionAgents"));
        snmptest::SetDword(std::u16string(kParameters) + u"\\ValidCommunities", win::toUtf16(community_), 4);
        snmptest::SetString(kParameters, u"AgentAddress", win::toUtf16("udp:127.0.0.1:" + std::to_string(port_)));
        snmptest::SetString(std::u16string(kParameters) + u"\\TrapConfiguration\\" + win::toUtf16(community_), u"1",
                            win::toUtf16("127.0.0.1:" + std::to_string(trapPort_)));

        const fs::path wizard = root_.driveC() / kWizardFolder;
        fs::create_directories(wizard);
        fs::copy(build / "kit" / "KitWizard.exe", wizard);
        fs::copy(build / "kit" / "SysApplData.dat", wizard);
        fs::copy(build / "kit" / "Distributables", wizard / "Distributables", fs::copy_options::recursive);
    }

    std::vector<std::string> InNetns(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"ip", "netns", "exec", netns_});
        return argv;
    }

    // Runs the wizard in the namespace to its end (or kills it once its run log holds `killAt`), through a
    // launcher (a program and its arguments) when one is given, on display_ and the Qt platform it chooses itself;
    // its exit code.
    int RunWizard(const std::vector<std::string>& arguments, const std::string& killAt = "",
                  std::vector<std::string> launcher = {}) {
        launcher.push_back((root_.driveC() / kWizardFolder / "KitWizard.exe").string());
        std::vector<std::string> argv = InNetns(launcher);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string output = (root_.path() / "wizard.out").string();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(variable);
            if (!display_.empty()) ::setenv("DISPLAY", display_.c_str(), 1);
            std::vector<char*> args;
            for (auto& arg : argv) args.push_back(arg.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + 300s;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline ||
                (!killAt.empty() && WizardLog().find(killAt) != std::string::npos)) {
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // DataSvc's program in the kit's folder, and the copy in the wizard's distribution.
    fs::path KitProgram() const { return root_.driveC() / "Program Files/Quenta/Utilities/OrvikKit/Bin/DataSvc.exe"; }
    fs::path DistributedProgram() const { return root_.driveC() / kWizardFolder / "Distributables/Quenta/DataSvc.exe"; }
    void RestoreDistributedProgram() const {
        if (!fs::exists(DistributedProgram()))
            fs::copy_file(fs::path(snmptest::BuildDir()) / "kit/Distributables/Quenta/DataSvc.exe", DistributedProgram());
    }

    // The newest run log of the wizard.
    std::string WizardLog() const {
        const fs::path logs = root_.driveC() / kWizardFolder / "LOGS";
        std::error_code ec;
        fs::path newest;
        for (const auto& entry : fs::directory_iterator(logs, ec))
            if (newest.empty() || fs::last_write_time(entry) > fs::last_write_time(newest)) newest = entry.path();
        return newest.empty() ? std::string() : readText(newest);
    }

    ToolResult Snmp(const std::string& tool, const std::string& oid) const {
        return snmptest::RunTool(InNetns({tool, "-v", "2c", "-c", community_, "-t", "5", "-r", "1", "-On", "-M", "/dev/null",
                                          "127.0.0.1:" + std::to_string(port_), oid}),
                                 90);
    }

    // The service's ImagePath as its key holds it.
    std::string ImagePath(const char* name) const {
        HKEY key = nullptr;
        const std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\" + win::toUtf16(name);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "no key";
        WCHAR data[512] = {};
        DWORD bytes = sizeof data - sizeof(WCHAR);
        const LONG status = RegQueryValueExW(key, u"ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &bytes);
        RegCloseKey(key);
        return status == ERROR_SUCCESS ? win::toUtf8(data) : "no value";
    }

    DWORD State(const char* name) const {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceW(manager, win::toUtf16(name).c_str(), SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS status{};
        if (service) QueryServiceStatus(service, &status);
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
        return status.dwCurrentState;
    }

    // The error of opening the service: ERROR_SERVICE_DOES_NOT_EXIST once it is gone, 0 while it is there.
    DWORD ServiceOpenError(const char* name) const {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceW(manager, win::toUtf16(name).c_str(), SERVICE_QUERY_STATUS) : nullptr;
        const DWORD error = service ? 0 : GetLastError();
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
        return error;
    }

    void Control(const char* name, bool start) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = manager ? OpenServiceW(manager, win::toUtf16(name).c_str(), SERVICE_ALL_ACCESS) : nullptr;
        SERVICE_STATUS status{};
        if (service && !start) ControlService(service, SERVICE_CONTROL_STOP, &status);
        for (int i = 0; service && i < 500 && State(name) != SERVICE_STOPPED; ++i) std::this_thread::sleep_for(20ms);
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
    }

    testsupport::ScopedMachineRoot root_;
    std::unique_ptr<quenta::testing::StandIn> quenta_;
    std::unique_ptr<snmptest::BackgroundProcess> trapd_;
    std::string netns_;
    std::string display_;  // none when empty
    std::string community_;
    int port_ = 0;
    int trapPort_ = 0;
};

TEST_F(KitConfigurationTest, ConfiguresRunsAndRemovesTheWholeKit) {
    const std::string fresh = snapshot(root_.driveC());

    ASSERT_EQ(RunWizard({"-silentconfigure", "-nbr"}), 0) << WizardLog();
    EXPECT_EQ(WizardLog().find("   ERROR:("), std::string::npos) << WizardLog();
    EXPECT_EQ(State("SNMP"), SERVICE_RUNNING);
    EXPECT_EQ(State("DataSvc"), SERVICE_RUNNING);
    EXPECT_EQ(State("NBR"), SERVICE_RUNNING);

    // The three views, each answered to snmpwalk.
    ToolResult probe{};
    for (int attempt = 0; attempt < 60; ++attempt) {
        probe = Snmp("snmpget", "1.3.6.1.4.1.9.9.385.1.2.1.0");
        if (probe.output.find("INTEGER") != std::string::npos) break;
        std::this_thread::sleep_for(500ms);
    }
    ToolResult server = Snmp("snmpwalk", "1.3.6.1.4.1.9.9.385.1");
    EXPECT_NE(server.output.find(".1.3.6.1.4.1.9.9.385.1.2.1.0 = INTEGER"), std::string::npos) << server.output;
    ToolResult applications = Snmp("snmpwalk", "1.3.6.1.2.1.54.1");
    EXPECT_NE(applications.output.find("\"Quenta Server\""), std::string::npos) << applications.output;
    EXPECT_NE(applications.output.find("\"SNMP Service\""), std::string::npos) << applications.output;
    ToolResult discovery = Snmp("snmpwalk", "1.3.6.1.4.1.9.9.23.1");
    EXPECT_NE(discovery.output.find(".1.3.6.1.4.1.9.9.23.1."), std::string::npos) << discovery.output;
    // The send interval the driver runs with, its default, written by the driver's installation.
    EXPECT_NE(discovery.output.find(".1.3.6.1.4.1.9.9.23.1.3.2.0 = INTEGER: 60\n"), std::string::npos)
        << discovery.output;

    // A trap raised through FlEmsSvc reaches snmptrapd.
    const std::string config = (root_.path() / "snmptrapd.conf").string();
    std::ofstream(config) << "disableAuthorization yes\nformat2 TRAP2 %v\\n\n";
    trapd_ = std::make_unique<snmptest::BackgroundProcess>(
        InNetns({"snmptrapd", "-f", "-C", "-c", config, "-Lo", "-n", "-On", "-M", "/dev/null",
                 "udp:127.0.0.1:" + std::to_string(trapPort_)}),
        (root_.path() / "snmptrapd.out").string());
    ASSERT_TRUE(trapd_->WaitForOutput("NET-SNMP version", 10)) << trapd_->Output();
    ToolResult raised = snmptest::RunTool(InNetns({ORVIK_FLEMSSVC, "3", "KdFlMgr", "Ports", "1204", "2026-12-13 01:00:00",
                                                   "admin", "VM1", "Port 3 is out of service", "kit test"}));
    EXPECT_EQ(raised.exitCode, 0) << raised.output;
    EXPECT_TRUE(trapd_->WaitForOutput("Port 3 is out of service", 20)) << trapd_->Output();
    trapd_.reset();

    // A second configuration changes nothing, and the driver it replaced runs again.
    const std::string configured = snapshot(root_.driveC());
    ASSERT_EQ(RunWizard({"-silentconfigure", "-nbr"}), 0) << WizardLog();
    EXPECT_EQ(difference(configured, snapshot(root_.driveC())), "");
    std::this_thread::sleep_for(2s);  // the driver's timers and sends have run over the new image
    EXPECT_EQ(State("NBR"), SERVICE_RUNNING) << WizardLog();

    // One killed half way, then run again, ends in the same state.
    EXPECT_EQ(RunWizard({"-silentconfigure", "-nbr"}, "[mdlQuentaAgent]configureDataSvc"), -1);
    ASSERT_EQ(RunWizard({"-silentconfigure", "-nbr"}), 0) << WizardLog();
    EXPECT_EQ(difference(configured, snapshot(root_.driveC())), "");
    EXPECT_EQ(State("DataSvc"), SERVICE_RUNNING);
    EXPECT_EQ(State("NBR"), SERVICE_RUNNING);

    // The uninstallation leaves the machine as it found it, logs aside.
    ASSERT_EQ(RunWizard({"-silentuninstall"}), 0) << WizardLog();
    EXPECT_EQ(State("DataSvc"), 0u) << "the service is gone";
    EXPECT_EQ(State("NBR"), 0u);
    Control("SNMP", false);
    EXPECT_EQ(difference(fresh, snapshot(root_.driveC())), "");

    // What is already gone is no failure: a second uninstallation succeeds too, and changes nothing.
    EXPECT_EQ(RunWizard({"-silentuninstall"}), 0) << WizardLog();
    Control("SNMP", false);
    EXPECT_EQ(difference(fresh, snapshot(root_.driveC())), "");
}

// DataSvc's program gone or not executable when the kit is removed, also with the distribution's copy gone and
// its application id's key deleted by hand: the uninstallation still leaves no service and nothing else of the kit
// registered, and says so in its exit code; a second one has nothing left to do.
TEST_F(KitConfigurationTest, TheUninstallationRemovesDataSvcWhoseProgramCannotRun) {
    const std::string fresh = snapshot(root_.driveC());
    const fs::path program = KitProgram();
    struct Case {
        const char* what;
        std::function<void()> breakProgram;
        int exitCode;  // of the first uninstallation: a program that is there and cannot run is a problem reported
    };
    for (const Case& c :
         {Case{"deleted", [&] { fs::remove(program); }, 0},
          Case{"not executable", [&] { fs::permissions(program, fs::perms::owner_read); }, 1},
          Case{"deleted with the distribution's copy and the application id's key",
               [&] {
                   fs::remove(program);
                   fs::remove(DistributedProgram());
                   ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"AppID\\{BA2335F8-40AC-47B0-891B-5808E77591D7}"),
                             ERROR_SUCCESS);
               },
               0}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(RunWizard({"-silentconfigure"}), 0) << WizardLog();
        Control("DataSvc", false);
        ASSERT_EQ(State("DataSvc"), SERVICE_STOPPED);
        c.breakProgram();

        EXPECT_EQ(RunWizard({"-silentuninstall"}), c.exitCode) << WizardLog();
        EXPECT_EQ(ServiceOpenError("DataSvc"), ERROR_SERVICE_DOES_NOT_EXIST) << WizardLog();
        RestoreDistributedProgram();
        Control("SNMP", false);
        EXPECT_EQ(difference(fresh, snapshot(root_.driveC())), "") << WizardLog();
        EXPECT_EQ(RunWizard({"-silentuninstall"}), 0) << WizardLog();
        Control("SNMP", false);
        EXPECT_EQ(difference(fresh, snapshot(root_.driveC())), "") << WizardLog();
    }
}

// Neither copy of DataSvc's program there, and a registry the wizard may read but not write: the uninstallation
// exits 1, its ERROR line naming each key of DataSvc's COM server left and nothing else; once the registry may be
// written, the next one removes them all.
TEST_F(KitConfigurationTest, AnUninstallationThatCannotDeleteDataSvcsKeysNamesEachOne) {
    const std::string fresh = snapshot(root_.driveC());
    ASSERT_EQ(RunWizard({"-silentconfigure"}), 0) << WizardLog();
    Control("DataSvc", false);
    // DataSvc's registration: the keys the configuration added below HKEY_CLASSES_ROOT, each with what is below
    // it; AppID, CLSID, Interface and TypeLib hold one key for each thing registered.
    std::set<std::string> registered;
    const std::string classes = "+ [SOFTWARE\\Classes\\";
    std::istringstream added(difference(fresh, snapshot(root_.driveC())));
    for (std::string line; std::getline(added, line);) {
        if (!line.starts_with(classes)) continue;
        const std::string key = line.substr(classes.size(), line.size() - classes.size() - 1);
        size_t end = key.find('\\');
        if (std::set<std::string>{"AppID", "CLSID", "Interface", "TypeLib"}.count(key.substr(0, end))) {
            if (end == std::string::npos) continue;
            end = key.find('\\', end + 1);
        }
        registered.insert(key.substr(0, end));
    }
    ASSERT_GT(registered.size(), 1u) << difference(fresh, snapshot(root_.driveC()));
    fs::remove(KitProgram());
    fs::remove(DistributedProgram());

    // The registry's database read-only to the wizard, run without the capabilities that pass over file modes.
    const fs::path database = root_.path() / "registry.db";
    ASSERT_EQ(::chmod(database.c_str(), 0400), 0);
    EXPECT_EQ(RunWizard({"-silentuninstall"}, "",
                        {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                         "--bounding-set=-dac_override,-dac_read_search"}),
              1);
    ASSERT_EQ(::chmod(database.c_str(), 0600), 0);
    const std::string log = WizardLog();
    const std::string comServer = "its COM server under ";
    std::istringstream lines(log);
    std::set<std::string> named;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("   ERROR:(") == std::string::npos || line.find("DataSvc is still registered: ") == std::string::npos)
            continue;
        const size_t at = line.find(comServer);
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_TRUE(line.ends_with(".")) << line;
        std::istringstream keys(line.substr(at + comServer.size(), line.size() - at - comServer.size() - 1));
        for (std::string key; std::getline(keys, key, ',');) {
            if (key.starts_with(" ")) key.erase(0, 1);
            const std::string root = "HKEY_CLASSES_ROOT\\";
            ASSERT_TRUE(key.starts_with(root)) << line;
            named.insert(key.substr(root.size()));
        }
    }
    EXPECT_EQ(named, registered) << log;

    RestoreDistributedProgram();
    EXPECT_EQ(RunWizard({"-silentuninstall"}), 0) << WizardLog();
    EXPECT_EQ(ServiceOpenError("DataSvc"), ERROR_SERVICE_DOES_NOT_EXIST) << WizardLog();
    Control("SNMP", false);
    EXPECT_EQ(difference(fresh, snapshot(root_.driveC())), "") << WizardLog();
}

// A display that cannot be opened (no X server serves it, as a DISPLAY left from an ended "ssh -X" session) counts
// as none: the silent configuration and uninstallation run to their end, each noting it in its run log.
TEST_F(KitConfigurationTest, SilentRunsGoOnWhereTheirDisplayCannotBeOpened) {
    display_ = testsupport::unservedDisplay();
    const std::string noted = "The display cannot be opened (Qt platform xcb, DISPLAY=" + display_ +
                              "): the run goes on without one.";
    ASSERT_EQ(RunWizard({"-silentconfigure"}), 0) << WizardLog();
    EXPECT_NE(WizardLog().find(noted), std::string::npos) << WizardLog();
    EXPECT_EQ(State("DataSvc"), SERVICE_RUNNING);
    EXPECT_EQ(State("SNMP"), SERVICE_RUNNING);

    ASSERT_EQ(RunWizard({"-silentuninstall"}), 0) << WizardLog();
    EXPECT_NE(WizardLog().find(noted), std::string::npos) << WizardLog();
    EXPECT_NE(WizardLog().find("Performing silent uninstall."), std::string::npos) << WizardLog();
    EXPECT_EQ(ServiceOpenError("DataSvc"), ERROR_SERVICE_DOES_NOT_EXIST) << WizardLog();
}

// The driver's send interval set before the kit came: its key makes no service, so the configuration installs
// the driver around it, reports no problem and keeps the value.
TEST_F(KitConfigurationTest, ADriverParameterWrittenBeforeTheKitIsKept) {
    ToolResult written = snmptest::RunTool({(root_.driveC() / "WINDOWS" / "system32" / "reg.exe").string(), "add",
                                            "HKLM\\SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters", "/v",
                                            "TransmitFrequency", "/t", "REG_DWORD", "/d", "30", "/f"});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    ASSERT_EQ(RunWizard({"-silentconfigure", "-nbr"}), 0) << WizardLog();
    EXPECT_EQ(WizardLog().find("   ERROR:("), std::string::npos) << WizardLog();
    EXPECT_EQ(State("NBR"), SERVICE_RUNNING);
    ToolResult interval{};
    for (int attempt = 0; attempt < 60; ++attempt) {
        interval = Snmp("snmpget", "1.3.6.1.4.1.9.9.23.1.3.2.0");
        if (interval.output.find("INTEGER") != std::string::npos) break;
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_NE(interval.output.find(".1.3.6.1.4.1.9.9.23.1.3.2.0 = INTEGER: 30\n"), std::string::npos) << interval.output;
}

// A driver service left with an image that is not there, or none: the configuration sets it to the kit's driver,
// which then runs.
TEST_F(KitConfigurationTest, ADriverServiceWithABrokenImageIsSetToTheKitsDriver) {
    const std::string reg = (root_.driveC() / "WINDOWS" / "system32" / "reg.exe").string();
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\NBR";
    for (const std::string image : {"System32\\drivers\\missing.sys", ""}) {
        SCOPED_TRACE(image);
        for (const std::vector<std::string>& value : std::vector<std::vector<std::string>>{
                 {"Type", "REG_DWORD", "1"}, {"ImagePath", "REG_EXPAND_SZ", image}}) {
            ToolResult written =
                snmptest::RunTool({reg, "add", key, "/v", value[0], "/t", value[1], "/d", value[2], "/f"});
            ASSERT_EQ(written.exitCode, 0) << written.output;
        }
        ASSERT_EQ(RunWizard({"-silentconfigure", "-nbr"}), 0) << WizardLog();
        EXPECT_EQ(State("NBR"), SERVICE_RUNNING);
        EXPECT_EQ(ImagePath("NBR"), "System32\\drivers\\nbr.sys");
    }
}

// A running SNMP service whose state the wizard may not read: the configuration says so and stops before it
// changes anything, and the SNMP service runs on.
TEST_F(KitConfigurationTest, NothingIsConfiguredBesideAnSnmpServiceWhoseStateCannotBeRead) {
    ToolResult started =
        snmptest::RunTool(InNetns({(root_.driveC() / "WINDOWS" / "system32" / "net.exe").string(), "start", "SNMP"}));
    ASSERT_EQ(started.exitCode, 0) << started.output;
    const fs::path records = root_.path() / "services";
    struct stat before {};
    ASSERT_EQ(::stat(records.c_str(), &before), 0);
    ASSERT_EQ(::chmod(records.c_str(), 0), 0);
    // Root reads any folder: the wizard runs without the capabilities that pass over file modes.
    EXPECT_EQ(RunWizard({"-silentconfigure", "-nbr"}, "",
                        {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                         "--bounding-set=-dac_override,-dac_read_search"}),
              1);
    ASSERT_EQ(::chmod(records.c_str(), before.st_mode & 07777), 0);
    const std::string log = WizardLog();
    EXPECT_NE(log.find("Error returned from QueryserviceState, error = 5"), std::string::npos) << log;
    EXPECT_NE(log.find("Could not stop the SNMP Service."), std::string::npos) << log;
    EXPECT_EQ(log.find("Configuring SysAppl SNMP Extension Agent"), std::string::npos) << log;
    EXPECT_EQ(State("SNMP"), SERVICE_RUNNING);
    EXPECT_EQ(State("DataSvc"), 0u) << "DataSvc was installed";
}

}  // namespace
