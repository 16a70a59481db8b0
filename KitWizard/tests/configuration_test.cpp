// The configuration and uninstallation drivers over a distribution of stand-ins: the test service program
// as DataSvc, the SNMP service and the driver's service, and scripts that make and remove "NBR".
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "RegistryAPI.h"
#include "installer_fixture.h"
#include "mdlNBR.h"
#include "mdlQuentaAgent.h"
#include "mdlSysApplData.h"
#include "modLocalize.h"
#include "modMain.h"
#include "vorlog_starter.h"
#include "win/files.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using modLocalize::myLoadString;

class ConfigurationTest : public InstallerTest {
protected:
    ConfigurationTest() {
        for (const char* library : {"SysApp/SysApplAgent.dll", "Quenta/MsgAgent.dll", "NBR/LinkAgent.dll", "NBR/NBRIntf.dll",
                                    "Quenta/TolvexQuenta_DataSvc.DLL", "Quenta/KitSettings.exe"})
            distFile(library, library, 0755);
        for (const char* file : {"Quenta/MsgAgent.cfg", "Quenta/DataSvc.cfg", "Quenta/OrvikASHelp.htm", "Quenta/orvikadvanced.jpg",
                                 "Quenta/vorlog.ini"})
            distFile(file, file);
        // The diagnostic program leaves a mark of its start, its arguments and the starter named in its
        // environment, in the machine's root.
        distFile("Quenta/Vorlog.exe",
                 "#!/bin/sh\n{ echo \"$*\"; env | grep '^VORLOG_STARTER='; } > \"$ORVIK_ROOT/vorlog.args\"\n"
                 "mv \"$ORVIK_ROOT/vorlog.args\" \"$ORVIK_ROOT/vorlog.ran\"\n",
                 0755);
        // DataSvc's service runs the test service program; its registration run is not examined.
        distFile("Quenta/DataSvc.exe", "DataSvc", 0755);
        fs::create_directories(host(kDist) / "Quenta" / "RGS");
        fs::copy_file(ARGS_PROBE, host(kDist) / "Quenta" / "RGS" / "RegisterSet.exe");
        const std::string system32 = (root_.driveC() / "WINDOWS" / "system32").string();
        const std::string nbr = (host(kDist) / "NBR").string();
        distFile("NBR/NBRInstall.bat",
                 "#!/bin/sh\n"
                 "'" + system32 + "/sc.exe' create NBR binPath= '" + win::toUtf8(win::windowsPath(TEST_SERVICE)) + "'\n"
                 "'" + system32 + "/reg.exe' add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters' /f\n"
                 "echo \"installed from $1\" > '" + nbr + "/NBRInstall.log'\n",
                 0755);
        distFile("NBR/NBRUninstall.bat",
                 "#!/bin/sh\n'" + system32 + "/sc.exe' stop NBR\n'" + system32 + "/sc.exe' delete NBR\n"
                 "echo removed > '" + nbr + "/NBRUninstall.log'\n",
                 0755);
        std::ofstream(programFolder() / "SysApplData.dat")
            << "version\t3.1(5)\nappl\tProbe Service\tsystem32\t\t\n"
               "elem\tProbe Service\tprobe.exe\tsystem32\tapplication\t1\t0\t1\t1\t0\t0\n";
        std::ofstream(root_.driveC() / "WINDOWS" / "system32" / "probe.exe");
        setServerVersion(0x00040000, 0x00020000);
    }

    // The texts appear in the run log in this order.
    void expectStatusLines(const std::vector<int>& ids) {
        const std::string log = logText();
        size_t at = 0;
        for (int id : ids) {
            size_t found = log.find("   " + myLoadString(id) + "\n", at);
            ASSERT_NE(found, std::string::npos) << "text " << id << " after offset " << at << "\n" << log;
            at = found;
        }
    }
    bool logged(int id) const { return logText().find("   " + myLoadString(id) + "\n") != std::string::npos; }
    std::vector<std::string> configuredTexts(const std::vector<int>& ids) {
        std::vector<std::string> texts;
        for (int id : ids) texts.push_back(myLoadString(id));
        return texts;
    }
    // Main of a new run with these arguments; the exit code when it ended the program.
    std::optional<int> runMain(const std::string& arguments) {
        newRun();
        setArguments(arguments);
        std::optional<int> exitCode;
        try {
            modMain::Main();
        } catch (const ProgramEnded& ended) {
            exitCode = ended.exitCode;
        }
        CloseHandle(modMain::g_hSingleInstance);
        modMain::g_hSingleInstance = nullptr;
        return exitCode;
    }
    std::string multiString(const char* name) {
        HKEY key = nullptr;
        char data[256] = {};
        DWORD type = 0, size = sizeof data;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, mdlNBR::kParametersKey, 0, KEY_READ, &key);
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        return type == REG_MULTI_SZ ? std::string(data, size) : "type " + std::to_string(type);
    }
};

TEST_F(ConfigurationTest, EverythingWithTheDriverAroundARunningSnmpService) {
    ASSERT_TRUE(createService("DataSvc"));
    ASSERT_TRUE(createService("SNMP"));
    ASSERT_TRUE(startService("SNMP"));
    ASSERT_TRUE(modMain::performConfiguration(nullptr, true)) << logText();
    expectStatusLines({1064, 1067, 1070, 1073, 1077, 1081, 1085, 1086});
    EXPECT_EQ(modMain::g_colConfiguredComponents, configuredTexts({1069, 1072, 1075, 1079, 1083}));
    EXPECT_EQ(stateOf("SNMP"), SERVICE_RUNNING);
    EXPECT_EQ(stateOf("DataSvc"), SERVICE_RUNNING);
    EXPECT_EQ(stateOf("NBR"), SERVICE_RUNNING);
    EXPECT_EQ(multiString("Platform"), std::string("Tolvex Quenta 4.0(2.0)\0\0", 24));
    EXPECT_EQ(multiString("Version"), std::string("NBR v1.0, Tolvex Quenta 4.0(2.0)\0\0", 34));
    EXPECT_EQ(regLong(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, mdlNBR::kParametersKey, "DebugLevel", 4, RegValue())), 0);
    EXPECT_EQ(regLong(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, mdlNBR::kParametersKey, "EventLog", 4, RegValue())), 1);
    EXPECT_TRUE(fs::exists(root_.driveC() / "WINDOWS" / "system32" / "NBRIntf.dll"));
    for (const char* file : {"OrvikASHelp.htm", "orvikadvanced.jpg", "KitSettings.exe", "vorlog.ini", "Vorlog.exe"})
        EXPECT_TRUE(fs::exists(host(kBin) / file)) << file;
    for (int i = 0; i < 250 && !fs::exists(root_.path() / "vorlog.ran"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string wizard = starterEnvironmentEntry(thisProcessAsStarter());
    EXPECT_EQ(readFile(root_.path() / "vorlog.ran"), "-waitforparent\n" + wizard + "\n")
        << "Vorlog was started to wait for the wizard, which names itself";
    const std::string log = logText();
    // RegisterSet gets the distribution's folder and the server's root, each one argument, no stray quote.
    EXPECT_NE(log.find("[C:\\Program Files\\Orvik Kit Wizard\\Distributables\\Quenta\\RGS][C:\\Program Files\\Quenta]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("installed from C:\\Program Files\\Orvik Kit Wizard\\Distributables\\NBR"), std::string::npos);
    const std::string source = mdlQuentaAgent::kEventSourceKey;
    EXPECT_EQ(registryListing(source), " EventMessageFile=" + std::string(kBin) + "\\TolvexQuenta_DataSvc.DLL\n"
                                       " CategoryMessageFile=" + std::string(kBin) + "\\TolvexQuenta_DataSvc.DLL\n"
                                       " TypesSupported=7\n CategoryCount=10\n");

    // Then the uninstallation takes it all away again.
    newRun();
    ASSERT_TRUE(modMain::performUninstallation(nullptr)) << logText();
    expectStatusLines({1064, 1088, 1090, 1092, 1094, 1096, 1085, 1086});
    EXPECT_EQ(registryListing(kExtensionAgents), "");
    EXPECT_EQ(registryListing("SOFTWARE\\Tolvex Systems, Inc."), "");
    EXPECT_FALSE(RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolvex Systems, Inc."));
    EXPECT_FALSE(RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, source));
    EXPECT_FALSE(RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\NBR"));
    EXPECT_FALSE(fs::exists(root_.driveC() / "WINDOWS" / "system32" / "NBRIntf.dll"));
    EXPECT_FALSE(fs::exists(host("C:\\Program Files\\Quenta\\Utilities"))) << "the kit's folder is left behind";
}

TEST_F(ConfigurationTest, WithoutTheDriverAndWithoutAnSnmpService) {
    ASSERT_TRUE(createService("DataSvc"));
    ensureApplication();
    QTextEdit box;
    ASSERT_TRUE(modMain::performConfiguration(&box, false)) << logText();
    expectStatusLines({1066, 1067, 1070, 1073, 1076, 1085, 1087});
    // The progress page's box holds the same lines, progress in blue and the failed start in red.
    QStringList lines = box.toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 7) << box.toPlainText().toStdString();
    for (int line = 0; line < 7; ++line) {
        const int id = std::vector<int>{1066, 1067, 1070, 1073, 1076, 1085, 1087}[line];
        EXPECT_EQ(lines[line].toStdString(), myLoadString(id));
        EXPECT_EQ(box.document()->findBlockByNumber(line).begin().fragment().charFormat().foreground().color(),
                  id == 1087 ? QColor(255, 0, 0) : QColor(0, 0, 255))
            << id;
    }
    for (int absent : {1077, 1081, 1064}) EXPECT_FALSE(logged(absent)) << absent;
    EXPECT_EQ(modMain::g_colConfiguredComponents, configuredTexts({1069, 1072, 1075}));
    EXPECT_FALSE(RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\NBR"));
}

TEST_F(ConfigurationTest, AnAgentThatDoesNotArriveIsReportedAndTheRunGoesOn) {
    ASSERT_TRUE(createService("DataSvc"));
    fs::remove(host(kDist) / "SysApp" / "SysApplAgent.dll");
    ASSERT_TRUE(modMain::performConfiguration(nullptr, false));
    expectStatusLines({1067, 1068, 1070, 1073, 1076});
    const std::string log = logText();
    EXPECT_EQ(log.find(myLoadString(1068)), log.rfind(myLoadString(1068))) << "reported once";
    // The installed-applications tree alone names the component.
    EXPECT_EQ(modMain::g_colConfiguredComponents, configuredTexts({1069, 1072, 1075}));
}

TEST_F(ConfigurationTest, AFailedDataServiceEndsTheRunWithTheSnmpServiceStopped) {
    ASSERT_TRUE(createService("SNMP"));
    ASSERT_TRUE(startService("SNMP"));
    fs::remove(host(kDist) / "Quenta" / "DataSvc.exe");
    EXPECT_FALSE(modMain::performConfiguration(nullptr, true));
    expectStatusLines({1064, 1067, 1070, 1071});
    for (int absent : {1073, 1077, 1085}) EXPECT_FALSE(logged(absent)) << absent;
    EXPECT_NE(logText().find(std::string(kBin) + "\\DataSvc.exe doesn't exist after copy operation.  Check the permissions on " +
                             kBin + "."),
              std::string::npos);
    EXPECT_EQ(logText().find("RegisterSet.exe"), std::string::npos) << "nothing runs after a missing program";
    EXPECT_EQ(modMain::g_colConfiguredComponents, configuredTexts({1069}));
    EXPECT_EQ(stateOf("SNMP"), SERVICE_STOPPED);
}

TEST_F(ConfigurationTest, AnSnmpServiceThatWillNotStopChangesNothing) {
    ASSERT_TRUE(createService("SNMP", "--stop-delay=60000"));
    ASSERT_TRUE(startService("SNMP"));
    boxes_.answer = MsgAnswer::Cancel;
    EXPECT_FALSE(modMain::performConfiguration(nullptr, true));
    expectStatusLines({1064, 1065});
    EXPECT_FALSE(logged(1067));
    EXPECT_EQ(registryListing(kExtensionAgents), "");
}

TEST_F(ConfigurationTest, ADataServiceThatWillNotStopEndsItsStepWhenThePersonGivesUp) {
    ASSERT_TRUE(createService("DataSvc", "--stop-delay=60000"));
    ASSERT_TRUE(startService("DataSvc"));
    boxes_.answer = MsgAnswer::Cancel;
    EXPECT_FALSE(mdlQuentaAgent::configureDataSvc(nullptr));
    expectStatusLines({1050, 1051});
    ASSERT_EQ(boxes_.shown.size(), 2u);  // the stop's own question, then the step's
    EXPECT_EQ(boxes_.shown[1].text, myLoadString(1051) + "\r\n\r\n" + myLoadString(1052));
    EXPECT_EQ(boxes_.shown[1].title, myLoadString(1053));
    EXPECT_FALSE(fs::exists(host(kBin) / "DataSvc.exe")) << "nothing is copied over a running service";
}

TEST_F(ConfigurationTest, ADataServiceStillStartingWhenTheWaitIsOverIsNotConfigured) {
    ASSERT_TRUE(createService("DataSvc", "--slow-start=20000"));
    EXPECT_FALSE(mdlQuentaAgent::configureDataSvc(nullptr));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, myLoadString(1059));
    EXPECT_EQ(boxes_.shown[0].title, myLoadString(1049));
}

// A service whose state cannot be read may be running: the data service's program and the driver are not replaced.
TEST_F(ConfigurationTest, AServiceWhoseStateCannotBeReadIsNotReplaced) {
    for (const char* name : {"DataSvc", "NBR"}) {
        ASSERT_TRUE(createService(name));
        // A status record that no one can open, root included: a link to itself.
        const fs::path record = root_.path() / "services" / (win::toUtf8(win::toLower(win::toUtf16(name))) + ".status");
        fs::remove(record);
        fs::create_symlink(record.filename(), record);
    }
    EXPECT_FALSE(mdlQuentaAgent::configureDataSvc(nullptr));
    EXPECT_FALSE(fs::exists(host(kBin) / "DataSvc.exe")) << "a program that may be running was replaced";
    EXPECT_FALSE(mdlNBR::installNBRDriver());
    EXPECT_NE(logText().find("The NBR service could not be stopped: its driver is not replaced."), std::string::npos)
        << logText();
    EXPECT_EQ(logText().find("NBRInstall.bat"), std::string::npos) << "the driver's installation ran";
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ConfigurationTest, RemovingAnAbsentDataServiceStillUnregistersIt) {
    EXPECT_TRUE(mdlQuentaAgent::removeDataSvc(nullptr));
    EXPECT_FALSE(logged(1050));
    EXPECT_NE(logText().find("DataSvc.exe\" -UnregServer"), std::string::npos) << logText();
}

// DataSvc whose program runs neither from the kit's folder nor from the distribution: the service manager deletes
// its service, the wizard the keys of its COM server, and the removal succeeds only when nothing of DataSvc is left
// registered, naming what is.
TEST_F(ConfigurationTest, ADataServiceWhoseProgramCannotRunIsDeletedThroughTheServiceManager) {
    fs::remove(host(kDist) / "Quenta" / "DataSvc.exe");
    const std::string comServer = "AppID\\{BA2335F8-40AC-47B0-891B-5808E77591D7}";
    auto serviceOpenError = [] {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, u"DataSvc", SERVICE_QUERY_STATUS);
        const DWORD error = service ? 0 : GetLastError();
        if (service) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return error;
    };
    struct Case {
        const char* what;
        bool comServer, handleHeld;
        std::string left;  // named in the log; empty: nothing is left
    };
    for (const Case& c :
         {Case{"the service alone", false, false, ""},
          Case{"beside its COM server", true, false, ""},
          Case{"while another process holds a handle to it", false, true, "the service DataSvc"}}) {
        SCOPED_TRACE(c.what);
        newRun();
        ASSERT_TRUE(createService("DataSvc"));
        if (c.comServer) RegistryAPI::CreateRegKey(HKEY_CLASSES_ROOT, comServer);
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE held = c.handleHeld ? OpenServiceW(manager, u"DataSvc", SERVICE_QUERY_STATUS) : nullptr;

        EXPECT_EQ(mdlQuentaAgent::removeDataSvc(nullptr), c.left.empty()) << logText();
        const std::string named = "DataSvc is still registered: " + c.left + ".";
        const std::vector<std::string> errors = errorLines();
        EXPECT_EQ(std::any_of(errors.begin(), errors.end(),
                              [&](const std::string& line) { return line.ends_with(named); }),
                  !c.left.empty())
            << logText();
        if (held) CloseServiceHandle(held);
        CloseServiceHandle(manager);
        EXPECT_EQ(serviceOpenError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
        EXPECT_FALSE(RegistryAPI::RegKeyExists(HKEY_CLASSES_ROOT, comServer));
    }
}

// Every key of HKEY_CLASSES_ROOT, and its values, one line each.
std::string classesTree(const std::string& path = "SOFTWARE\\Classes") {
    std::string tree = "[" + path + "]\n";
    const auto values = RegistryAPI::EnumRegValues(HKEY_LOCAL_MACHINE, path);
    for (const RegistryAPI::RegRow& row : values.value()) tree += row.name + "=" + regText(row.data) + "\n";
    const auto subkeys = RegistryAPI::EnumRegKeys(HKEY_LOCAL_MACHINE, path);
    for (const std::string& name : subkeys.value()) tree += classesTree(path + "\\" + name);
    return tree;
}

// DataSvc's COM registration, left where neither copy of its program runs to remove it, is found in the registry
// from what names DataSvc's application id or a program called DataSvc.exe, and deleted with nothing else.
TEST_F(ConfigurationTest, TheKeysOfDataSvcsComServerThatNoProgramUnregistersAreDeletedAlone) {
    fs::remove(host(kDist) / "Quenta" / "DataSvc.exe");
    struct Entry {
        std::string key, name, text;  // an empty name: the key's default value
    };
    auto write = [](const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            RegistryAPI::CreateRegKey(HKEY_CLASSES_ROOT, entry.key);
            RegistryAPI::SetRegValue(HKEY_CLASSES_ROOT, entry.key, entry.name, RegistryAPI::kText, entry.text);
        }
    };
    const std::string appId = "{BA2335F8-40AC-47B0-891B-5808E77591D7}";
    const std::string program = std::string(kBin) + "\\DataSvc.exe";
    // Another server's registration, beside each of DataSvc's.
    const std::string other = "{0E3C2A1F-5D6B-4C1E-9A7F-000000000001}", otherClass = "{0E3C2A1F-5D6B-4C1E-9A7F-000000000002}",
                      otherLibrary = "{0E3C2A1F-5D6B-4C1E-9A7F-000000000003}";
    const std::vector<Entry> otherServer = {
        {"AppID\\" + other, "", "Other"},
        {"CLSID\\" + otherClass, "", "Other Class"},
        {"CLSID\\" + otherClass, "AppID", other},
        {"CLSID\\" + otherClass + "\\LocalServer32", "", "\"C:\\Program Files\\Other\\NotDataSvc.exe\""},
        {"CLSID\\" + otherClass + "\\ProgID", "", "Other.Thing.1"},
        {"Other.Thing.1", "", "Other Class"},
        {"Other.Thing.1\\CLSID", "", otherClass},
        {"TypeLib\\" + otherLibrary + "\\1.0", "", "Other Library"},
        {"TypeLib\\" + otherLibrary + "\\1.0\\0\\win32", "", "C:\\Program Files\\Other\\NotDataSvc.exe"},
        {"Interface\\{0E3C2A1F-5D6B-4C1E-9A7F-000000000004}", "", "IOther"},
        {"Interface\\{0E3C2A1F-5D6B-4C1E-9A7F-000000000004}\\TypeLib", "", otherLibrary}};

    const std::string thing = "{5F1D7C3B-2A4E-4B8C-8D6F-000000000001}", library = "{5F1D7C3B-2A4E-4B8C-8D6F-000000000002}";
    struct Case {
        const char* what;
        std::vector<Entry> registration;
    };
    for (const Case& c : std::vector<Case>{
             {"the whole registration but its application id's key",
              {{"AppID\\DataSvc.EXE", "AppID", appId},
               {"CLSID\\" + thing, "", "Thing Class"},
               {"CLSID\\" + thing, "AppID", appId},
               {"CLSID\\" + thing + "\\LocalServer32", "", "\"" + program + "\""},
               {"CLSID\\" + thing + "\\ProgID", "", "DataSvc.Thing.1"},
               {"CLSID\\" + thing + "\\VersionIndependentProgID", "", "DataSvc.Thing"},
               {"CLSID\\" + thing + "\\TypeLib", "", library},
               {"DataSvc.Thing.1", "", "Thing Class"},
               {"DataSvc.Thing.1\\CLSID", "", thing},
               {"DataSvc.Thing", "", "Thing Class"},
               {"DataSvc.Thing\\CLSID", "", thing},
               {"DataSvc.Thing\\CurVer", "", "DataSvc.Thing.1"},
               {"TypeLib\\" + library + "\\1.0", "", "DataSvc 1.0 Type Library"},
               {"TypeLib\\" + library + "\\1.0\\0\\win32", "", program},
               {"Interface\\{5F1D7C3B-2A4E-4B8C-8D6F-000000000003}", "", "IThing"},
               {"Interface\\{5F1D7C3B-2A4E-4B8C-8D6F-000000000003}\\TypeLib", "", library}}},
             {"a class that names DataSvc's application id alone", {{"CLSID\\" + thing, "AppID", "{ba2335f8-40ac-47b0-891b-5808e77591d7}"}}},
             {"a class served by a DataSvc.exe in another folder",
              {{"CLSID\\" + thing + "\\LocalServer32", "", "C:\\Old\\DATASVC.EXE -Embedding"}}},
             {"a class whose program id names another class",
              {{"CLSID\\" + thing, "AppID", appId}, {"CLSID\\" + thing + "\\ProgID", "", "Other.Thing.1"}}},
             {"a type library left without its classes",
              {{"TypeLib\\" + library + "\\2.1\\0\\win32", "", "C:\\Old\\DataSvc.exe"},
               {"Interface\\{5F1D7C3B-2A4E-4B8C-8D6F-000000000003}\\TypeLib", "", library}}}}) {
        SCOPED_TRACE(c.what);
        newRun();
        write(otherServer);
        const std::string before = classesTree();
        write(c.registration);
        EXPECT_TRUE(mdlQuentaAgent::removeDataSvc(nullptr)) << logText();
        EXPECT_EQ(classesTree(), before) << logText();
        for (const char* key : {"AppID", "CLSID", "Interface", "TypeLib", "Other.Thing.1", "DataSvc.Thing", "DataSvc.Thing.1"})
            mdlSysApplData::deleteRegistryTree(HKEY_CLASSES_ROOT, key);
    }
}

TEST_F(ConfigurationTest, ADriverThatDoesNotRunIsNotConfigured) {
    const fs::path system32 = root_.driveC() / "WINDOWS" / "system32";
    const std::string sc = (system32 / "sc.exe").string(), reg = (system32 / "reg.exe").string();
    auto installScript = [&](const std::string& options) {
        distFile("NBR/NBRInstall.bat",
                 "#!/bin/sh\n'" + sc + "' create NBR binPath= '" + win::toUtf8(win::windowsPath(TEST_SERVICE)) + " " +
                     options + "'\n'" + reg + "' add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters' /f\n",
                 0755);
    };
    // A driver that ends at once: a red line, and the driver is not listed.
    installScript("--exit-at-once");
    ASSERT_TRUE(createService("DataSvc"));
    ASSERT_TRUE(modMain::performConfiguration(nullptr, true));
    expectStatusLines({1077, 1078, 1081});
    EXPECT_EQ(modMain::g_colConfiguredComponents, configuredTexts({1069, 1072, 1075, 1083}));
    EXPECT_NE(stateOf("NBR"), SERVICE_RUNNING);

    // One still starting when the wait is over: the time-out box, and a failure all the same.
    ASSERT_EQ(std::system(("'" + sc + "' delete NBR >/dev/null").c_str()), 0);
    installScript("--slow-start=20000");
    boxes_.shown.clear();
    EXPECT_FALSE(mdlNBR::installNBRDriver());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, myLoadString(1048));
    EXPECT_EQ(stateOf("NBR"), SERVICE_START_PENDING);
}

TEST_F(ConfigurationTest, ARunningDriverIsStoppedAndStartedAgainByItsInstallation) {
    ASSERT_TRUE(mdlNBR::installNBRDriver()) << logText();
    const DWORD first = processIdOf("NBR");
    ASSERT_NE(first, 0u);
    newRun();
    ASSERT_TRUE(mdlNBR::installNBRDriver()) << logText();
    EXPECT_EQ(stateOf("NBR"), SERVICE_RUNNING);
    EXPECT_NE(processIdOf("NBR"), first) << "the driver now running is the one just installed";
    EXPECT_TRUE(errorLines().empty()) << logText();
}

TEST_F(ConfigurationTest, ADriverThatOutlivesItsUninstallScriptIsNotRemoved) {
    ASSERT_TRUE(mdlNBR::installNBRDriver()) << logText();
    distFile("NBR/NBRUninstall.bat", "#!/bin/sh\necho removed nothing\n", 0755);
    newRun();
    EXPECT_FALSE(mdlNBR::removeNBRDriver());
    EXPECT_NE(logText().find("NBRUninstall.bat did not remove the service NBR."), std::string::npos) << logText();
    EXPECT_EQ(stateOf("NBR"), SERVICE_RUNNING);
    EXPECT_TRUE(fs::exists(root_.driveC() / "WINDOWS" / "system32" / "NBRIntf.dll")) << "the running driver's library stays";
}

TEST_F(ConfigurationTest, ASilentConfigurationExitsWithOneWhenAStepReportedAProblem) {
    // A server whose folders the installed-applications tree finds, and programs that register without a word.
    const char* setup = "SOFTWARE\\Keldrin\\Ferrolith Setup\\1.0\\Private";
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, setup);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, setup, "Install Path", RegistryAPI::kText, "C:\\Program Files\\Quenta");
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keldrin", "TempFolderName", RegistryAPI::kText,
                             "C:\\Program Files\\Quenta");
    std::ofstream(host("C:\\Program Files\\Quenta\\KdFlMgr.exe"));
    distFile("Quenta/RGS/RegisterSet.exe", "#!/bin/sh\n", 0755);
    distFile("Quenta/DataSvc.exe", "#!/bin/sh\n", 0755);
    ASSERT_TRUE(createService("DataSvc"));
    ASSERT_TRUE(createService("SNMP"));
    struct Case {
        const char* what;
        fs::path missing;
        std::optional<int> exitCode;  // none: the run ended normally
    };
    const Case cases[] = {
        {"complete", {}, std::nullopt},
        {"MsgAgent.dll", host(kDist) / "Quenta" / "MsgAgent.dll", 1},
        {"SysApplAgent.dll", host(kDist) / "SysApp" / "SysApplAgent.dll", 1},
        {"SysApplData.dat", programFolder() / "SysApplData.dat", 1},
        {"RegisterSet.exe", host(kDist) / "Quenta" / "RGS" / "RegisterSet.exe", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path away = c.missing.string() + ".away";
        if (!c.missing.empty()) fs::rename(c.missing, away);
        EXPECT_EQ(runMain("-silentconfigure"), c.exitCode) << logText();
        if (!c.exitCode) {
            EXPECT_TRUE(errorLines().empty()) << logText();
        }
        if (!c.missing.empty()) fs::rename(away, c.missing);
    }
}

// The silent uninstallation decides its exit code as the silent configuration does; its start line keeps its level.
TEST_F(ConfigurationTest, ASilentUninstallationExitsWithOneWhenAStepReportedAProblem) {
    ASSERT_TRUE(createService("SNMP"));
    struct Case {
        const char* what;
        DWORD snmpStart;
        std::optional<int> exitCode;  // none: the run ended normally
    };
    for (const Case& c : {Case{"complete", SERVICE_DEMAND_START, std::nullopt},
                          Case{"an SNMP service that does not start", SERVICE_DISABLED, 1}}) {
        SCOPED_TRACE(c.what);
        // The data service's program as the configuration leaves it, which unregisters without a word.
        fs::create_directories(host(kBin));
        std::ofstream(host(kBin) / "DataSvc.exe") << "#!/bin/sh\n";
        fs::permissions(host(kBin) / "DataSvc.exe", fs::perms::owner_all);
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SNMP", "Start",
                                 RegistryAPI::kLong, static_cast<int32_t>(c.snmpStart));
        EXPECT_EQ(runMain("-silentuninstall"), c.exitCode) << logText();
        const std::vector<std::string> errors = errorLines();
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find("Performing silent uninstall."), std::string::npos) << errors[0];
        EXPECT_EQ(errors.size() > 1, c.exitCode.has_value()) << logText();
    }
}

// An uninstallation of what is already gone succeeds: on a kit never configured, and again after one that removed
// it all. Its run log keeps its lines, the failed start of a missing DataSvc.exe among them; a program that is there
// and cannot be started is still a failure.
TEST_F(ConfigurationTest, ASilentUninstallationOfWhatIsAlreadyGoneExitsWithZero) {
    ASSERT_TRUE(createService("SNMP"));
    struct Case {
        const char* what;
        std::optional<unsigned> programMode;  // DataSvc.exe in the kit's folder before the first run
        int runs;
        std::optional<int> exitCode;  // of the last run; none: it ended normally
        DWORD startError;
    };
    for (const Case& c : {Case{"a kit never configured", std::nullopt, 1, std::nullopt, ERROR_FILE_NOT_FOUND},
                          Case{"a second run after a successful one", 0700, 2, std::nullopt, ERROR_FILE_NOT_FOUND},
                          Case{"a program that cannot be started", 0600, 1, 1, ERROR_ACCESS_DENIED}}) {
        SCOPED_TRACE(c.what);
        fs::create_directories(host(kBin));
        fs::remove(host(kBin) / "DataSvc.exe");
        if (c.programMode) {
            std::ofstream(host(kBin) / "DataSvc.exe") << "#!/bin/sh\n";
            fs::permissions(host(kBin) / "DataSvc.exe", static_cast<fs::perms>(*c.programMode));
        }
        for (int run = 1; run < c.runs; ++run) ASSERT_EQ(runMain("-silentuninstall"), std::nullopt) << logText();
        EXPECT_EQ(runMain("-silentuninstall"), c.exitCode) << logText();
        // The last run's error lines (runs in the same second share a log file).
        std::vector<std::string> errors = errorLines();
        const auto start = std::find_if(errors.rbegin(), errors.rend(), [](const std::string& line) {
            return line.find("Performing silent uninstall.") != std::string::npos;
        });
        ASSERT_NE(start, errors.rend()) << logText();
        errors.erase(errors.begin(), std::prev(start.base()));
        ASSERT_EQ(errors.size(), 2u) << logText();
        EXPECT_NE(errors[1].find("CreateProcess failed. Error: " + std::to_string(c.startError)), std::string::npos)
            << errors[1];
    }
}

TEST_F(ConfigurationTest, ADriverScriptThatInstallsNothingIsAFailure) {
    distFile("NBR/NBRInstall.bat", "#!/bin/sh\necho nothing done\n", 0755);
    ASSERT_TRUE(createService("DataSvc"));
    ASSERT_TRUE(modMain::performConfiguration(nullptr, true));
    expectStatusLines({1077, 1078, 1081});
    EXPECT_NE(logText().find("NBRInstall.bat did not create the service NBR."), std::string::npos);
    EXPECT_FALSE(RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, mdlNBR::kParametersKey));
}

}  // namespace
