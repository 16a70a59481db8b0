// Helpers for tests and benchmarks of DataSvc: child processes, files, and the registry they look at.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DataSvcInterfaces.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/services.h"
#include "win/text.h"
#include "win/xml.h"

extern char** environ;

namespace datasvc_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process with its standard output on a pipe; killed and reaped if still running at the end.
class Child {
public:
    Child(const fs::path& program, std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string path = program.string();
        std::vector<char*> argv{path.data()};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads output until it holds text or the time is up.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (text_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
        }
        return true;
    }
    // The exit code, or -1 when the process does not end in time (it is killed then).
    int wait(std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        while (readSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return text_; }
    pid_t pid() const { return pid_; }

private:
    bool readSome(int timeoutMs) {
        pollfd fd{output_, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        text_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};

inline std::string readFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// User and system CPU time a process has used, in clock ticks.
inline long cpuTicks(pid_t pid) {
    std::string stat = readFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state ... cmajflt
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// Every key and value name with its data below a key, one line each.
inline void listKey(HKEY parent, const std::u16string& name, const std::string& prefix, std::set<std::string>& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    out.insert(prefix);
    for (DWORD i = 0;; ++i) {
        WCHAR valueName[256];
        DWORD nameLength = 256;
        BYTE data[2048];
        DWORD dataSize = sizeof data, type = 0;
        if (RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        out.insert(prefix + " value " + win::toUtf8(valueName) + "=" + std::string(reinterpret_cast<char*>(data), dataSize));
    }
    for (DWORD i = 0;; ++i) {
        WCHAR subName[256];
        DWORD subLength = 256;
        if (RegEnumKeyExW(key, i, subName, &subLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        listKey(key, subName, prefix + "\\" + win::toUtf8(subName), out);
    }
    RegCloseKey(key);
}

inline std::set<std::string> registrySnapshot() {
    std::set<std::string> all;
    listKey(HKEY_LOCAL_MACHINE, u"SOFTWARE", "HKLM\\SOFTWARE", all);
    listKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services", "HKLM\\Services", all);
    return all;
}

inline std::optional<std::u16string> readText(const std::u16string& keyName, const char16_t* valueName) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    WCHAR data[1024] = {};
    DWORD size = sizeof data - sizeof(WCHAR);
    LONG status = RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::u16string(data);
}

inline bool keyExists(const std::u16string& keyName) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Installs DataSvc in the current machine root as "C:\Program Files\Orvik Kit", registers the XML
// document class and makes the registry containers every machine has.
inline fs::path installDataSvc(const fs::path& driveC) {
    fs::path kit = driveC / "Program Files" / "Orvik Kit";
    fs::create_directories(kit);
    fs::create_symlink(DATASVC_EXE, kit / "DataSvc.exe");
    fs::copy_file(DATASVC_CFG, kit / "DataSvc.cfg");
    XmlDomRegisterServer();
    for (const char16_t* key : {u"SOFTWARE\\Classes\\AppID", u"SOFTWARE\\Classes\\Interface",
                                u"SOFTWARE\\Classes\\TypeLib", u"SYSTEM\\CurrentControlSet\\Services"}) {
        HKEY created = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
        RegCloseKey(created);
    }
    return kit;
}

}  // namespace datasvc_test
