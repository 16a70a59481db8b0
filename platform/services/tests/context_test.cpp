// A service runs in a context of its own, whatever the session of the process that starts it.
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <sstream>

#include "service_context.h"
#include "service_fixture.h"
#include "testsupport/process_files.h"
#include "win/process.h"

extern char** environ;

namespace {

using Context = ServiceFixture;
using testsupport::readProcessFile;

// The words of the line of a /proc file that starts with `start`.
std::vector<std::string> lineWords(pid_t pid, const char* file, const std::string& start) {
    std::istringstream lines(readProcessFile(pid, file));
    std::vector<std::string> words;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(start)) continue;
        std::istringstream rest(line.substr(start.size()));
        for (std::string word; rest >> word;) words.push_back(word);
    }
    return words;
}

// The nice value: the 19th field of /proc/<pid>/stat, the 17th after the command's closing parenthesis.
std::string niceValue(pid_t pid) {
    const std::string stat = readProcessFile(pid, "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 0; i < 17; ++i) fields >> field;
    return field;
}

std::map<std::string, std::string> environmentOf(pid_t pid) {
    std::map<std::string, std::string> variables;
    std::istringstream entries(readProcessFile(pid, "environ"));
    for (std::string entry; std::getline(entries, entry, '\0');) {
        const size_t equals = entry.find('=');
        variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return variables;
}

// Starts the service as a login's shell would: umask 077, at most 100 open files (its soft limit: where root
// lacks CAP_SYS_RESOURCE, as in some containers, a hard limit lowered cannot be raised again), nice 7, and the
// login's variables beside the test's own. The starter's wait status.
std::optional<int> startFromLogin(const char* name) {
    std::vector<std::string> environment{
        "SSH_AUTH_SOCK=/tmp/ssh-login/agent.1", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
        "HOME=/home/login", "PATH=/home/login/bin:/usr/bin:/bin", "PWD=/home/login/gone", "QT_QPA_PLATFORM=offscreen",
        "LANG=fr_FR.UTF-8", "USER=login", "SHELL=/bin/bash", "XDG_RUNTIME_DIR=/run/user/1000",
        "ORVIK_PROC_ROOT=/made/up/proc"};
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::vector<std::string> arguments{SERVICE_WORKER, "start", name};
    std::vector<char*> argv = win::execPointers(arguments), envp = win::execPointers(environment);
    const pid_t starter = ::fork();
    if (starter < 0) return std::nullopt;
    if (starter == 0) {
        ::umask(077);
        rlimit openFiles{};
        ::getrlimit(RLIMIT_NOFILE, &openFiles);
        openFiles.rlim_cur = 100;
        if (::setrlimit(RLIMIT_NOFILE, &openFiles) != 0 || ::setpriority(PRIO_PROCESS, 0, 7) != 0) ::_exit(120);
        ::execve(SERVICE_WORKER, argv.data(), envp.data());
        ::_exit(127);
    }
    return waitForChild(starter);
}

TEST_F(Context, AServiceHasNothingOfItsStartersSession) {
    SC_HANDLE service = create(u"Clean");
    ASSERT_NE(service, nullptr) << GetLastError();
    // Its own variables, NAME=value strings of a multi-string; the last two name no variable.
    std::u16string own;
    for (const char16_t* entry :
         {u"SERVICE_SETTING=from the registry", u"LANG=de_DE.UTF-8", u"orvik_root=/elsewhere", u"=C:=C:\\",
          u"NO_VALUE_GIVEN"})
        own += std::u16string(entry) + u'\0';
    own += u'\0';
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Clean", 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Environment", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(own.data()),
                             static_cast<DWORD>(own.size() * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);

    std::optional<int> started = startFromLogin("Clean");
    ASSERT_TRUE(started && WIFEXITED(*started) && WEXITSTATUS(*started) == 0) << (started ? *started : -1);
    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    const pid_t pid = static_cast<pid_t>(query(service).dwProcessId);

    EXPECT_EQ(lineWords(pid, "status", "Umask:"), std::vector<std::string>{"0022"});
    rlimit ours{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
    const std::string openFiles = std::to_string(std::min(win::svc::kServiceOpenFiles, ours.rlim_max));
    EXPECT_EQ(lineWords(pid, "limits", "Max open files"), (std::vector<std::string>{openFiles, openFiles, "files"}));
    EXPECT_EQ(niceValue(pid), "0");

    const std::map<std::string, std::string> environment = environmentOf(pid);
    const struct {
        const char* name;
        std::optional<std::string> value;  // nullopt: not set
    } expected[] = {
        {"SSH_AUTH_SOCK", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"PWD", std::nullopt},
        {"QT_QPA_PLATFORM", std::nullopt},
        {"USER", std::nullopt},
        {"SHELL", std::nullopt},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"HOME", ::getpwuid(::geteuid())->pw_dir},
        {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
        {"LANG", "de_DE.UTF-8"},
        {"SERVICE_SETTING", "from the registry"},
        {"ORVIK_ROOT", root_.path().string()},
        {"orvik_root", std::nullopt},
        {"ORVIK_PROC_ROOT", "/made/up/proc"},
        {"", std::nullopt},
        {"NO_VALUE_GIVEN", std::nullopt},
    };
    for (const auto& variable : expected) {
        auto found = environment.find(variable.name);
        EXPECT_EQ(found == environment.end() ? std::nullopt : std::optional(found->second), variable.value)
            << variable.name;
    }
    CloseServiceHandle(service);
}

}  // namespace
