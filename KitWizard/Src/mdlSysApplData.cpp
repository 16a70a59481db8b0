#include "mdlSysApplData.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <QCoreApplication>

#include "AgentRegistration.h"
#include "App.h"
#include "FileSystemObject.h"
#include "KitError.h"
#include "Procedure.h"
#include "RegistryAPI.h"
#include "SysApplDataFile.h"
#include "classLog.h"
#include "modMain.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace mdlSysApplData {

std::string g_strQuentaVersion;

namespace {

constexpr const char* kModule = "mdlSysApplData";
constexpr AgentSpec kAgent{kModule, "SysAppl", "SnmpSysAppAgent", "\\SysApp\\SysApplAgent.dll", "\\SysApplAgent.dll",
                           nullptr, nullptr};
constexpr const char* kElementsKey = "\\Installed Elements";
const char* const kRoleNames[] = {"RoleExec", "RoleExclusive", "RolePrimary", "RoleRequired", "RoleDepen", "RoleUnknown"};

// Placeholder (lower case) -> directory, date and version; a missing entry reads empty.
std::map<std::string, std::string> g_dictDirectories, g_dictDates, g_dictVersions;

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string entry(const std::map<std::string, std::string>& table, const std::string& placeholder) {
    auto found = table.find(lower(placeholder));
    return found == table.end() ? std::string() : found->second;
}

std::string readText(const std::string& path, const std::string& name) {
    return regText(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, path, name, RegistryAPI::kText, RegValue()));
}

uint32_t readDword(const std::string& path, const std::string& name) {
    return static_cast<uint32_t>(regLong(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, path, name, RegistryAPI::kLong, RegValue())));
}

void createKey(const std::string& path) { RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, path); }

void setText(const std::string& key, const char* name, const std::string& value) {
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kText, value);
}

void createBaseKeys() {
    runProcedure(kModule, "createBaseKeys", [&](Procedure& p) {
        p.step([&] { deleteRegistryTree(HKEY_LOCAL_MACHINE, kInstalledAppsKey); });
        p.step([&] { createKey(modMain::g_strBaseKey); });
        p.step([&] { createKey(modMain::g_strBaseKey + "\\SnmpSysAppAgent"); });
        p.step([&] { createKey(kInstalledAppsKey); });
    });
}

std::string getInstallPath(const std::string& fileName, const std::string& placeholder) {
    std::string directory = entry(g_dictDirectories, placeholder);
    if (fileName.empty() || directory.empty() || fso::fileExists(directory + "\\" + fileName)) return directory;
    return FindFile(directory, fileName);
}

// An element has a version of its own nowhere: only a placeholder's version is known.
std::string getVersion(const std::string& fileName, const std::string& placeholder) {
    return runProcedure(kModule, "getVersion", std::string(), [&](Procedure& p, std::string& version) {
        if (fileName.empty()) {
            version = entry(g_dictVersions, placeholder);
            return;
        }
        g_objLog().log("Version not found.", Warning, p.label());
    });
}

// The file's size in bytes as decimal text; "" when it cannot be read (logged).
std::string getInstallSize(const std::string& fileName, const std::string& installPath) {
    return runProcedure(kModule, "getInstallSize", std::string(), [&](Procedure& p, std::string& size) {
        p.step([&] {
            const std::string path = installPath + "\\" + fileName;
            auto host = win::hostPath(win::toUtf16(path));
            std::error_code ec;
            const uintmax_t bytes = host ? fs::file_size(*host, ec) : 0;
            if (!host || ec) throw KitError(fso::kFileNotFound, "File not found: " + path);
            size = std::to_string(bytes);
        });
    });
}

void processApplication(const SysApplApplication& application) {
    runProcedure(kModule, "processApplication", [&](Procedure& p) {
        const std::string key = std::string(kInstalledAppsKey) + "\\" + application.name;
        p.step([&] { createKey(key); });
        const std::string path = getInstallPath("", application.placeholder);
        const std::string date = entry(g_dictDates, application.placeholder);
        const std::string version = getVersion("", application.placeholder);
        p.step([&] { setText(key, "Name", application.name); });
        p.step([&] { setText(key, "AdminPage", application.adminPage); });
        p.step([&] { setText(key, "InstallPath", path); });
        p.step([&] { setText(key, "InstallDate", date); });
        p.step([&] { setText(key, "Version", version); });
        p.step([&] { setText(key, "Serial", "N/A"); });
        p.step([&] { setText(key, "Manufacturer", application.manufacturer); });
    });
}

// The element's key: the one whose "Name" is the element's name in any case, else " N" after the last.
std::string elementKey(const std::string& parent, const std::string& name, const std::string& label) {
    HKEY key = nullptr;
    size_t count = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char subkey[256];
        for (DWORD index = 0;; ++index) {
            DWORD length = sizeof subkey;
            if (RegEnumKeyExA(key, index, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            ++count;
            std::string path = parent + "\\" + std::string(subkey, length);
            std::string existing = readText(path, "Name");
            g_objLog().log(existing, VerInfo, label);
            if (lower(existing) == lower(name)) {
                RegCloseKey(key);
                return path;
            }
        }
        RegCloseKey(key);
    }
    return parent + "\\ " + std::to_string(count + 1);
}

void processElement(const SysApplElement& element) {
    runProcedure(kModule, "processElement", [&](Procedure& p) {
        std::string path, size;
        p.step([&] { path = getInstallPath(element.name, element.placeholder); });
        const std::string date = entry(g_dictDates, element.placeholder);
        getVersion(element.name, element.placeholder);  // elements carry no version
        size = getInstallSize(element.name, path);
        const std::string parent = std::string(kInstalledAppsKey) + "\\" + element.application + kElementsKey;
        std::string key;
        p.step([&] { createKey(parent); });
        p.step([&] {
            key = elementKey(parent, element.name, p.label());
            createKey(key);
        });
        if (key.empty()) return;
        p.step([&] { setText(key, "Name", element.name); });
        p.step([&] { setText(key, "Type", element.type); });
        p.step([&] { setText(key, "InstallDate", date); });
        p.step([&] { setText(key, "InstallPath", path); });
        p.step([&] { setText(key, "InstallSize", size); });
        for (size_t role = 0; role < element.roles.size(); ++role)
            p.step([&] { RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, kRoleNames[role], RegistryAPI::kLong, element.roles[role]); });
    });
}

// The data file's text; "" when it cannot be read (logged).
std::string readDataFile() {
    return runProcedure(kModule, "readDataFile", std::string(), [&](Procedure& p, std::string& text) {
        const std::string path = App().path + "\\SysApplData.dat";
        g_objLog().log("Opening " + path, Info, p.label());
        p.step([&] {
            auto host = win::hostPath(win::toUtf16(path));
            std::ifstream file;
            if (host) file.open(*host, std::ios::binary);
            if (!file) throw KitError(fso::kFileNotFound, "File not found: " + path);
            std::ostringstream read;
            read << file.rdbuf();
            if (file.bad()) throw KitError(62, "Input past end of file: " + path);
            text = read.str();
        });
    });
}

}  // namespace

bool configureSysApplAgent() { return AgentRegistration::configureAgent(kAgent, "configureSysApplAgent"); }
bool removeSysApplAgent() { return AgentRegistration::removeAgent(kAgent, "removeSysApplAgent"); }

std::string installDateText(long long secondsSinceEpoch) {
    std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m-%d-%Y %H:%M:%S", &local);
    return text;
}

void deleteRegistryTree(HKEY hive, const std::string& path) { RegDeleteTreeW(hive, win::toUtf16(path).c_str()); }

void determineDirectories() {
    runProcedure(kModule, "determineDirectories", [&](Procedure& p) {
        const std::string keldrin = "SOFTWARE\\Keldrin\\";
        p.step([&] { g_dictDirectories["system32"] = fso::systemFolder(); });
        std::string installFolder;
        p.step([&] {
            installFolder = readText("SOFTWARE\\Keldrin\\Ferrolith Setup\\1.0\\Private", "Install Path");
            g_dictDirectories["ferrolith"] = installFolder;
        });
        p.step([&] {
            std::string temporary = readText(keldrin, "TempFolderName");
            auto created = fso::folderCreationTime(temporary);
            if (temporary.empty() || !created) throw KitError(76, "Path not found: " + temporary);
            g_dictDates["ferrolith"] = installDateText(*created);
        });
        p.step([&] { fso::requireFile(installFolder + "\\KdFlMgr.exe"); });
        p.step([&] {
            uint32_t version = readDword(keldrin, "Version Number"), build = readDword(keldrin, "Build Number");
            g_strQuentaVersion = std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF) + "(" +
                                 std::to_string(build >> 16) + "." + std::to_string(build & 0xFFFF) + ")";
            g_dictVersions["ferrolith"] = g_strQuentaVersion;
        });
        p.step([&] {
            std::string sqlPath = readText("SOFTWARE\\Microsoft\\MSSQLServer\\Setup", "SQLPath");
            g_dictDirectories["sqlserver"] = fso::parentFolder(sqlPath);
            g_dictDates["sqlserver"] = readText(
                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Microsoft SQL Server 2000", "InstallDate");
        });
        p.step([&] { g_dictDirectories["iis"] = readText("SOFTWARE\\Microsoft\\InetStp", "InstallPath"); });
    });
}

std::string FindFile(const std::string& folder, const std::string& name) {
    return runProcedure(kModule, "FindFile", std::string(), [&](Procedure& p, std::string& found) {
        auto host = win::hostPath(win::toUtf16(folder));
        if (!host) return;
        const std::u16string pattern = win::toUtf16(name);
        std::error_code ec;
        std::vector<fs::path> subfolders;
        for (fs::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            // A link to a file counts as the file; a linked folder is not entered (it may lead back up).
            if (it->is_directory(typeError)) {
                if (!it->is_symlink(typeError)) subfolders.push_back(it->path());
            } else if (it->exists(typeError) && win::matchesWildcard(pattern, win::toUtf16(it->path().filename().string()))) {
                g_objLog().log(folder + "\\" + it->path().filename().string(), VerInfo, p.label());
                found = folder;
                return;
            }
        }
        std::sort(subfolders.begin(), subfolders.end());
        for (const fs::path& subfolder : subfolders) {
            if (QCoreApplication::instance()) QCoreApplication::processEvents();
            found = FindFile(folder + "\\" + subfolder.filename().string(), name);
            if (!found.empty()) return;
        }
    });
}

bool processSysAppl() {
    return runProcedure(kModule, "processSysAppl", false, [&](Procedure& p, bool& result) {
        g_objLog().log("Determining SysAppl Data...", Info, p.label());
        p.step([&] { determineDirectories(); });
        const std::string text = readDataFile();
        if (text.empty()) {
            g_objLog().log("SysApplData.dat is missing or empty: no installed applications are published.", LogError,
                           p.label());
            return;
        }
        SysApplDataResult data = parseSysApplData(text, modMain::g_strFormattedQuentaVersion, [&](const std::string& line) {
            g_objLog().log(line, VerInfo, p.label());
        });
        for (const std::string& error : data.errors)
            g_objLog().log("SysApplData.dat is damaged, " + error, LogError, p.label());
        if (!data.errors.empty()) {
            g_objLog().log("Nothing is published from the damaged SysApplData.dat; the installed applications stay as they were.",
                           LogError, p.label());
            return;
        }
        if (!data.section) {
            g_objLog().log("SysApplData.dat has no section for Quenta version " + modMain::g_strFormattedQuentaVersion + ".",
                           LogError, p.label());
            return;
        }
        p.step([&] { createBaseKeys(); });
        for (const SysApplRecord& record : data.section->records) {
            p.step([&] {
                if (auto* application = std::get_if<SysApplApplication>(&record))
                    processApplication(*application);
                else
                    processElement(std::get<SysApplElement>(record));
            });
            g_objLog().log("  Processing: Installing SysApplData to Registry", VerInfo, p.label());
        }
        result = true;
    });
}

}  // namespace mdlSysApplData
