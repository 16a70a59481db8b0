// CreateProcessW/A over posix_spawn: an argument vector, never a shell.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "pidfd.h"
#include "process_object.h"
#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

extern char** environ;

namespace {

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// "NAME=VALUE" entries of an environment block (wide or narrow), with the machine root kept.
std::vector<std::string> environmentEntries(LPVOID block, bool unicode) {
    std::vector<std::string> entries;
    if (unicode) {
        for (auto* entry = static_cast<const WCHAR*>(block); *entry; entry += win::view(entry).size() + 1)
            entries.push_back(win::toUtf8(entry));
    } else {
        for (auto* entry = static_cast<const char*>(block); *entry; entry += std::string_view(entry).size() + 1)
            entries.emplace_back(entry);
    }
    std::erase_if(entries, [](const std::string& e) { return e.empty() || e[0] == '=' || e.find('=') == e.npos; });
    bool hasRoot = false;
    for (const auto& entry : entries) hasRoot = hasRoot || entry.starts_with("ORVIK_ROOT=");
    if (!hasRoot)
        if (const char* root = std::getenv("ORVIK_ROOT")) entries.push_back(std::string("ORVIK_ROOT=") + root);
    return entries;
}

// The descriptor a standard handle gives the child, duplicated above the standard ones so that
// dup2 onto 0, 1 and 2 cannot overwrite a source; a null handle is the null device.
int standardFd(HANDLE handle, std::vector<win::UniqueFd>& owned) {
    int fd;
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    } else {
        auto file = win::lookupHandleAs<win::FileObject>(handle);
        if (!file) return -1;
        fd = fcntl(file->fd(), F_DUPFD_CLOEXEC, 3);
    }
    if (fd < 0) SetLastError(win::errorFromErrno(errno));
    else owned.emplace_back(fd);
    return fd;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

namespace win {

std::vector<char*> execPointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace win

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
    if ((!applicationName && !commandLine) || !startupInfo || !processInformation)
        return fail(ERROR_INVALID_PARAMETER);
    if (creationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) return fail(ERROR_NOT_SUPPORTED);

    if (applicationName && !*applicationName) return fail(ERROR_FILE_NOT_FOUND);
    auto invocation = win::resolveCommandLine(win::view(commandLine), win::view(applicationName));
    if (!invocation) return false;

    SpawnSetup setup;
    if (currentDirectory) {
        auto folder = win::hostPath(currentDirectory);
        std::error_code error;
        if (!folder || !std::filesystem::is_directory(*folder, error)) return fail(ERROR_DIRECTORY);
        posix_spawn_file_actions_addchdir_np(&setup.actions, folder->c_str());
    }

    std::vector<win::UniqueFd> owned;  // the child's standard descriptors, closed here once it has them
    if (startupInfo->dwFlags & STARTF_USESTDHANDLES) {
        std::array<HANDLE, 3> handles{startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
        for (int target = 0; target < 3; ++target) {
            int fd = standardFd(handles[target], owned);
            if (fd < 0) return false;
            posix_spawn_file_actions_adddup2(&setup.actions, fd, target);
        }
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    short spawnFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (creationFlags & DETACHED_PROCESS) {
        spawnFlags |= POSIX_SPAWN_SETSID;
    } else if (creationFlags & CREATE_NEW_PROCESS_GROUP) {
        spawnFlags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, spawnFlags);

    std::vector<std::string> environmentStrings;
    if (environment) environmentStrings = environmentEntries(environment, creationFlags & CREATE_UNICODE_ENVIRONMENT);
    std::vector<char*> envp = win::execPointers(environmentStrings);
    std::vector<char*> argvPointers = win::execPointers(invocation->argv);

    pid_t pid;
    int error = posix_spawn(&pid, invocation->executable.c_str(), &setup.actions, &setup.attributes, argvPointers.data(),
                            environment ? envp.data() : environ);
    if (error != 0) return fail(win::errorFromErrno(error));
    int pidfd = win::pidfdOpen(pid);
    if (pidfd < 0) {
        kill(pid, SIGKILL);
        return fail(win::errorFromErrno(errno));
    }

    auto state = win::registerChild(pid, pidfd);
    processInformation->hProcess = win::insertHandle(std::make_shared<win::ProcessObject>(state));
    processInformation->hThread = win::insertHandle(std::make_shared<win::ThreadOfProcessObject>(state));
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return true;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
    if (!startupInfo) return fail(ERROR_INVALID_PARAMETER);
    win::WideCopy application(applicationName), folder(currentDirectory);
    std::u16string line = win::toUtf16(win::view(commandLine));
    STARTUPINFOW wide{};
    wide.cb = sizeof wide;
    wide.dwFlags = startupInfo->dwFlags;
    wide.wShowWindow = startupInfo->wShowWindow;
    wide.hStdInput = startupInfo->hStdInput;
    wide.hStdOutput = startupInfo->hStdOutput;
    wide.hStdError = startupInfo->hStdError;
    return CreateProcessW(application.get(), commandLine ? line.data() : nullptr, processAttributes, threadAttributes,
                          inheritHandles, creationFlags, environment, folder.get(), &wide, processInformation);
}
