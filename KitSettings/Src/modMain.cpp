#include "modMain.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "KitError.h"
#include "LogConfig.h"
#include "RegistryAPI.h"
#include "clsSnmpLog.h"
#include "win/files.h"
#include "win/resources.h"
#include "win/text.h"

namespace modMain {

namespace {

constexpr int32_t kDriverDebugEnabled = 31;
constexpr int32_t kLongestTime = 32767;

struct TimeSetting {
    const char* name;
    std::string SettingsForm::*text;
};
constexpr TimeSetting kTimes[] = {{"PdhWaitTime", &SettingsForm::pdhWaitTime},
                                  {"ProcessRefreshTime", &SettingsForm::processRefreshTime},
                                  {"RegistryRefreshTime", &SettingsForm::registryRefreshTime}};

struct LogFile {
    const char* name;
    std::string SettingsForm::*level;
};
// In the order they are read; written in the reverse order.
constexpr LogFile kLogFiles[] = {{"MsgAgent.cfg", &SettingsForm::msgAgent}, {"DataSvc.cfg", &SettingsForm::dataSvc}};

RegValue query(const char* key, const char* name, long type) {
    return RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, key, name, type, std::string());
}

std::optional<std::filesystem::path> hostFile(const std::string& windowsPath) {
    if (windowsPath.empty()) return std::nullopt;
    return win::hostPath(win::toUtf16(windowsPath));
}

bool fileExists(const std::string& windowsPath) {
    auto file = hostFile(windowsPath);
    std::error_code error;
    return file && std::filesystem::is_regular_file(*file, error);
}

// A time typed in the window: only digits, 0 to 32767.
std::optional<int32_t> parseTime(const std::string& text) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text[0] == '-' || text[0] == '+' || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (value < 0 || value > kLongestTime) return std::nullopt;
    return value;
}

// The system's text for the error.
std::string systemErrorText(LONG error) {
    std::string text = win::systemMessageText(static_cast<DWORD>(error));
    return text.empty() ? "error " + std::to_string(error) : text;
}

// Creates the settings key with its defaults when it is missing; a key that cannot be read for another reason
// raises KitError 1001 naming that reason.
void ensureSettingsKey() {
    LONG status = RegistryAPI::RegKeyOpenStatus(HKEY_LOCAL_MACHINE, kSettingsKey);
    if (status == ERROR_SUCCESS) return;
    if (status != ERROR_FILE_NOT_FOUND)
        throw KitError(RegistryAPI::kRegistryError,
                       std::string("Unable to read the registry key ") + kSettingsKey + ": " + systemErrorText(status));
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, kSettingsKey);
    for (auto [name, value] : {std::pair{"PdhWaitTime", 1000}, {"ProcessRefreshTime", 60}, {"RegistryRefreshTime", 300},
                               {"SnmpLogLevel", 4}, {"SnmpLogOutput", 8}})
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, RegistryAPI::kLong, int32_t{value});
}

std::string distributionFolder() {
    std::string wizard = folderOfProgram(regText(query(kWizardKey, "Path", RegistryAPI::kText)), "\\kitwizard.exe");
    return wizard.empty() ? std::string() : wizard + "Distributables\\Quenta\\";
}

// Copies the shipped file into the folder; false (after telling notify) when it is not shipped either.
bool locateConfigFile(const std::string& folder, const std::string& fileName, const Notify& notify) {
    std::string shipped = distributionFolder() + fileName;
    auto from = fileExists(shipped) ? hostFile(shipped) : std::nullopt;
    auto to = hostFile(folder + fileName);
    std::error_code error;
    if (from && to &&
        std::filesystem::copy_file(*from, *to, std::filesystem::copy_options::overwrite_existing, error))
        return true;
    notify("Cannot locate either: \r\n" + folder + fileName + "\r\n" + shipped);
    return false;
}

}  // namespace

std::string folderOfProgram(const std::string& programPath, const std::string& lowerProgramName) {
    std::string path = programPath;
    if (!path.empty() && path.front() == '"') path.erase(0, 1);
    size_t at = win::toUtf8(win::toLower(win::toUtf16(path))).rfind(lowerProgramName);
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string dataSvcFolder() {
    return folderOfProgram(regText(query(kDataSvcKey, "ImagePath", RegistryAPI::kText)), "\\datasvc.exe");
}

void loadSettings(SettingsForm& form, const Notify& notify) {
    ensureSettingsKey();
    for (const TimeSetting& time : kTimes) form.*time.text = regText(query(kSettingsKey, time.name, RegistryAPI::kLong));

    bool debugging = RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, kDriverParametersKey) &&
                     regLong(query(kDriverParametersKey, "DebugLevel", RegistryAPI::kLong)) == kDriverDebugEnabled;
    form.nbrDebugging = debugging ? "ENABLED" : "DISABLED";

    auto asShort = [](const RegValue& value) { return static_cast<int16_t>(regLong(value)); };
    form.snmpLogLevel = clsSnmpLog::toString(asShort(query(kSettingsKey, "SnmpLogLevel", RegistryAPI::kLong)), "Level");
    form.snmpLogOutput = clsSnmpLog::toString(asShort(query(kSettingsKey, "SnmpLogOutput", RegistryAPI::kLong)), "Output");

    std::string folder = dataSvcFolder();
    if (folder.empty()) return;
    for (const LogFile& file : kLogFiles) {
        if (fileExists(folder + file.name) || locateConfigFile(folder, file.name, notify))
            form.*file.level = LogConfig::readLogLevel(*hostFile(folder + file.name));
    }
}

std::optional<std::string> validateSettings(const SettingsForm& form) {
    for (const TimeSetting& time : kTimes)
        if (!parseTime(form.*time.text))
            return std::string(time.name) + " must be a whole number from 0 to " + std::to_string(kLongestTime) +
                   "; \"" + form.*time.text + "\" cannot be saved.";
    return std::nullopt;
}

bool saveSettings(const SettingsForm& form, const SettingsForm& stored) {
    if (validateSettings(form)) return false;
    try {
        RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, kSettingsKey);
    } catch (const std::exception&) {
        return false;
    }
    for (const TimeSetting& time : kTimes)
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, time.name, RegistryAPI::kLong, *parseTime(form.*time.text));

    bool debugging = win::toUtf8(win::toLower(win::toUtf16(form.nbrDebugging))) == "enabled";
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kDriverParametersKey, "DebugLevel", RegistryAPI::kLong,
                             int32_t{debugging ? kDriverDebugEnabled : 0});
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "SnmpLogLevel", RegistryAPI::kLong,
                             int32_t{clsSnmpLog::toInt(form.snmpLogLevel, "Level")});
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "SnmpLogOutput", RegistryAPI::kLong,
                             int32_t{clsSnmpLog::toInt(form.snmpLogOutput, "Output")});

    std::string folder = dataSvcFolder();
    for (const LogFile& file : {kLogFiles[1], kLogFiles[0]}) {
        if (form.*file.level == stored.*file.level) continue;  // a level left as it was leaves its file alone
        auto path = hostFile(folder + file.name);
        if (folder.empty() || !path || !LogConfig::writeLogLevel(*path, form.*file.level)) return false;
    }
    return true;
}

}  // namespace modMain
