// The settings tool against the SNMP service running under the service manager with an agent on the
// framework: the restart through the net tool, and Apply end to end.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "RegistryAPI.h"
#include "host_fixture.h"
#include "testsupport/scoped_machine_root.h"
#include "window_fixture.h"
#include "win/services.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using snmptest::Launch;
using snmptest::SnmpHostMachine;

const std::string kScalar = "1.3.6.1.4.1.99999.1.2.1.0";

DWORD snmpState() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, u"SNMP", SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status.dwCurrentState;
}

bool answers(const SnmpHostMachine& machine) {
    for (int attempt = 0; attempt < 20; ++attempt)
        if (machine.Tool("snmpget", "2c", "public", {kScalar}).exitCode == 0) return true;
    return false;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST(SnmpServiceRestart, TheNetToolIsJudgedByTheServiceState) {
    SnmpHostMachine machine(3, Launch::Service);
    modCallExternalApp::NetSnmpService snmp;
    struct Row {
        const char* name;
        bool stop;
        bool result;
        DWORD state;
    } rows[] = {
        {"stop a running service", true, true, SERVICE_STOPPED},
        {"stop a stopped service (the tool fails)", true, true, SERVICE_STOPPED},
        {"start", false, true, SERVICE_RUNNING},
        {"start a running service (the tool fails)", false, true, SERVICE_RUNNING},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.stop ? snmp.stop() : snmp.start(), row.result);
        EXPECT_EQ(snmpState(), row.state);
    }
    EXPECT_TRUE(answers(machine));
    EXPECT_EQ(modCallExternalApp::netCommand("stop"),
              (std::vector<std::string>{"C:\\WINDOWS\\system32\\net.exe", "stop", "snmp"}));

    // A service that cannot start is a failure at once, whatever the tool does.
    ASSERT_TRUE(snmp.stop());
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SNMP", "ImagePath",
                             RegistryAPI::kText, std::string("C:\\no\\such\\snmp.exe"));
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(snmp.start());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    EXPECT_EQ(snmpState(), static_cast<DWORD>(SERVICE_STOPPED));
}

// A net tool that does not end within the time-out: the step fails then, not when the tool ends.
TEST(SnmpServiceRestart, TheTimeOutAlsoBoundsTheWaitForTheNetTool) {
    testsupport::ScopedMachineRoot root;
    const fs::path net = root.driveC() / "WINDOWS" / "system32" / "net.exe";
    fs::remove(net);  // a link to the built tool, which stays as it is
    std::ofstream(net) << "#!/bin/sh\nexec sleep 20\n";
    fs::permissions(net, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    modCallExternalApp::NetSnmpService snmp(300ms);
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(snmp.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST(SettingsApply, TheAgentTracesAtTheAppliedLevelAfterTheRestart) {
    SnmpHostMachine machine(3, Launch::Service);
    ensureOffscreenApplication();
    fs::path dataSvc = machine.Root().driveC() / "Program Files" / "Orvik" / "DataSvc";
    fs::create_directories(dataSvc);
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, modMain::kDataSvcKey);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, modMain::kDataSvcKey, "ImagePath", RegistryAPI::kText,
                             std::string("C:\\Program Files\\Orvik\\DataSvc\\DataSvc.exe"));
    for (const char* name : {"DataSvc.cfg", "MsgAgent.cfg"})
        std::ofstream(dataSvc / name) << "log4j.rootCategory=INFO, R\r\nlog4j.logger.SnmpTrace=INFO, R\r\n";
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, modMain::kDriverParametersKey);
    const fs::path debugLog = machine.Root().driveC() / "WINDOWS" / "system32" / "snmpdbg.log";
    const std::string levelLine = "[2] SysApplAgent::SnmpTraceConfig: Setting SnmpLogLevel to [hr=0x00000004]";
    ASSERT_TRUE(answers(machine));
    EXPECT_FALSE(fs::exists(debugLog));  // no settings yet: the agent is silent

    ScriptedMessageBox messageBox;
    RecordingLauncher fileManager;
    modCallExternalApp::NetSnmpService snmp;
    frmMain window({messageBox, snmp, fileManager});
    window.cbSnmpLogLevel->setCurrentText("TRACE");
    window.cbSnmpLogOutput->setCurrentText("LOGFILE");
    window.cbDataSvc->setCurrentText("WARN");
    window.cbMsgAgent->setCurrentText("ERROR");
    window.cbNbrDebugging->setCurrentText("ENABLED");
    window.txtPdhWaitTime->setText("1500");
    messageBox.answers = {MsgAnswer::Yes};
    window.btnApply->click();
    ASSERT_EQ(messageBox.shown.size(), 2u);
    EXPECT_EQ(messageBox.shown[1], "New settings applied and active");

    auto stored = [](const char* key, const char* name) {
        return regLong(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kLong, int32_t{-1}));
    };
    EXPECT_EQ(stored(modMain::kSettingsKey, "SnmpLogLevel"), 4);
    EXPECT_EQ(stored(modMain::kSettingsKey, "SnmpLogOutput"), 2);
    EXPECT_EQ(stored(modMain::kSettingsKey, "PdhWaitTime"), 1500);
    EXPECT_EQ(stored(modMain::kDriverParametersKey, "DebugLevel"), 31);
    EXPECT_EQ(readFile(dataSvc / "DataSvc.cfg"), "log4j.rootCategory=WARN, R\r\nlog4j.logger.SnmpTrace=WARN, R\r\n");
    EXPECT_EQ(readFile(dataSvc / "MsgAgent.cfg"), "log4j.rootCategory=ERROR, R\r\nlog4j.logger.SnmpTrace=ERROR, R\r\n");

    ASSERT_EQ(snmpState(), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(answers(machine));
    std::string trace = readFile(debugLog);
    EXPECT_EQ(count(trace, levelLine), 1u) << trace;
    EXPECT_NE(trace.find("[2] SysApplAgent::SnmpTraceConfig: Setting SnmpLogOutput to [hr=0x00000002]"),
              std::string::npos)
        << trace;

    // The agent's trace is among the gathered logs.
    window.btnGatherLogFiles->click();
    ASSERT_EQ(fileManager.started.size(), 1u);
    EXPECT_EQ(readFile(fs::path(fileManager.started[0].back()) / "snmpdbg.log"), trace);

    // Down to FATAL: after the next restart the agent no longer writes its error-level lines.
    window.cbSnmpLogLevel->setCurrentText("FATAL");
    messageBox.answers = {MsgAnswer::Yes};
    window.btnApply->click();
    EXPECT_EQ(messageBox.shown.back(), "New settings applied and active");
    ASSERT_TRUE(answers(machine));
    std::string after = readFile(debugLog);
    EXPECT_EQ(count(after, "SnmpTraceConfig"), count(trace, "SnmpTraceConfig")) << after;
}

}  // namespace
