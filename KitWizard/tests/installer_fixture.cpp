#include "installer_fixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "RegistryAPI.h"
#include "mdlServices.h"
#include "modMain.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

void setDword(const std::u16string& path, const std::u16string& name, DWORD value) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

SERVICE_STATUS_PROCESS statusOf(const std::string& name) {
    SERVICE_STATUS_PROCESS status{};
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, win::toUtf16(name).c_str(), SERVICE_QUERY_STATUS) : nullptr;
    DWORD needed = 0;
    if (service)
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return status;
}

void listKey(HKEY parent, const std::u16string& path, const std::string& shown, std::string& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (const auto& row : RegistryAPI::EnumRegValues(HKEY_LOCAL_MACHINE, win::toUtf8(path)).value_or(std::vector<RegistryAPI::RegRow>{}))
        out += shown + " " + row.name + "=" + regText(row.data) + "\n";
    WCHAR name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        std::u16string child(name, length);
        listKey(parent, path + u"\\" + child, shown + "\\" + win::toUtf8(child), out);
    }
    RegCloseKey(key);
}

}  // namespace

std::string registryListing(const std::string& key) {
    std::string out;
    listKey(HKEY_LOCAL_MACHINE, win::toUtf16(key), "", out);
    return out;
}

InstallerTest::InstallerTest() {
    using namespace modMain;
    g_strBaseKey = "SOFTWARE\\Tolvex Systems, Inc.";
    g_strOrvikBasePath = kProgramFolder;
    g_strOrvikDistPath = kDist;
    g_strOrvikBinPath = kBin;
    g_strDataSvcServiceName = "DataSvc";
    g_strFormattedQuentaVersion = "004.000.002.000";
    g_colConfiguredComponents.clear();
    g_bRebootRequired = false;
    fs::create_directories(host(kBin));
    fs::create_directories(host(kDist));
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, kExtensionAgents);
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, "Software\\Keldrin\\Ferrolith\\1.0");
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, "Software\\Keldrin\\Ferrolith\\1.0", "Root Path", RegistryAPI::kText,
                             "C:\\Program Files\\Quenta\\");
    setDword(u"SYSTEM\\CurrentControlSet\\Control", u"ServicesPipeTimeout", 3000);
    mdlServices::setPause([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
}

InstallerTest::~InstallerTest() {
    std::vector<std::string> names = services_;
    names.insert(names.end(), {"SNMP", "DataSvc", "NBR"});  // also those the installers made
    for (const std::string& name : names)
        if (DWORD pid = statusOf(name).dwProcessId) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    mdlServices::setPause([] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
}

fs::path InstallerTest::host(const std::string& windowsPath) const {
    return win::hostPath(win::toUtf16(windowsPath)).value();
}

fs::path InstallerTest::distFile(const std::string& relative, const std::string& content, unsigned mode) {
    fs::path file = host(kDist) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    ::chmod(file.c_str(), mode);
    return file;
}

std::string InstallerTest::readFile(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool InstallerTest::createService(const std::string& name, const std::string& options, DWORD startType) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    std::u16string line = u"\"" + win::windowsPath(TEST_SERVICE) + u"\"";
    if (!options.empty()) line += u" " + win::toUtf16(options);
    SC_HANDLE service = manager ? CreateServiceW(manager, win::toUtf16(name).c_str(), nullptr, SERVICE_ALL_ACCESS,
                                                 SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                                                 line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)
                                : nullptr;
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    if (service) services_.push_back(name);
    return service != nullptr;
}

DWORD InstallerTest::stateOf(const std::string& name) const { return statusOf(name).dwCurrentState; }
DWORD InstallerTest::processIdOf(const std::string& name) const { return statusOf(name).dwProcessId; }

bool InstallerTest::startService(const std::string& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceW(manager, win::toUtf16(name).c_str(), SERVICE_START) : nullptr;
    bool started = service && StartServiceW(service, 0, nullptr);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    for (int i = 0; started && i < 200 && stateOf(name) != SERVICE_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return started;
}

std::vector<std::string> InstallerTest::errorLines() const {
    std::vector<std::string> errors;
    for (const std::string& line : logLines())
        if (line.find("   ERROR:(") != std::string::npos) errors.push_back(line);
    return errors;
}
