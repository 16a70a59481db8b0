#include "agent_setup.h"

#include <sys/stat.h>

#include <cstdlib>

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

namespace msgagent {
namespace {

constexpr char16_t kAgentKey[] = u"SOFTWARE\\Tolvex Systems, Inc.\\SnmpQuentaAgent\\CurrentVersion";
constexpr std::chrono::milliseconds kWatchPeriod{60000};

bool OwnedByRootAndClosed(const std::filesystem::path& path, bool directory) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;
    bool kind = directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
    return kind && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void LogErrorsToStandardError() {
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("MsgAgent %-5p %c - %m%n"));
    log4cxx::BasicConfigurator::configure(
        std::make_shared<log4cxx::ConsoleAppender>(layout, LOG4CXX_STR("System.err")));
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getError());
}

}  // namespace

std::optional<std::u16string> AgentFolderOf(std::u16string_view pathname) {
    size_t at = win::toUpper(pathname).find(u"MSGAGENT.DLL");
    if (at == std::u16string::npos || at == 0) return std::nullopt;
    return std::u16string(pathname.substr(0, at));
}

std::optional<std::filesystem::path> FindAgentFolder() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAgentKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    WCHAR buffer[260] = {};
    DWORD type = 0, bytes = sizeof(buffer) - sizeof(WCHAR);  // one character kept for the terminator
    LONG status = RegQueryValueExW(key, u"Pathname", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    std::optional<std::u16string> folder = AgentFolderOf(win::view(buffer));
    if (!folder) return std::nullopt;
    std::optional<std::filesystem::path> host = win::hostPath(*folder);
    std::error_code error;
    if (!host || !std::filesystem::is_directory(*host, error)) return std::nullopt;
    return host;
}

bool IsTrustedConfiguration(const std::filesystem::path& file) {
    return OwnedByRootAndClosed(file, false) && OwnedByRootAndClosed(file.parent_path(), true);
}

std::unique_ptr<ConfigurationWatch> StartLogging(const std::optional<std::filesystem::path>& folder) {
    if (!folder) {
        LogErrorsToStandardError();
        LOG4CXX_ERROR(log4cxx::Logger::getRootLogger(), "MsgAgent: no agent folder in \"Pathname\"; logging errors only");
        return nullptr;
    }
    std::error_code ignored;
    std::filesystem::create_directory(*folder / "Logs", ignored);
    std::filesystem::path configuration = *folder / "MsgAgent.cfg";
    if (!IsTrustedConfiguration(configuration)) {
        LogErrorsToStandardError();
        LOG4CXX_ERROR(log4cxx::Logger::getRootLogger(),
                      "MsgAgent: " + configuration.string() +
                          " is missing, not owned by root or writable by others; logging errors only");
        return nullptr;
    }
    setenv("MsgAgentFolder", folder->c_str(), 1);  // log4cxx substitutes ${MsgAgentFolder} from the environment
    return std::make_unique<ConfigurationWatch>(configuration, kWatchPeriod);
}

}  // namespace msgagent
