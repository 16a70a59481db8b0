#include "Launcher.h"

#include <algorithm>
#include <string_view>

#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

extern char** environ;

namespace {

constexpr DWORD kChunkBytes = 256;

struct Handle {
    HANDLE value = nullptr;
    ~Handle() {
        if (value) CloseHandle(value);
    }
    void close() {
        if (value) CloseHandle(value);
        value = nullptr;
    }
};

// The environment block (entries each ended by a NUL, then an empty one) of this program's environment with
// the "NAME=value" entries set.
std::string environmentBlock(const std::vector<std::string>& entries) {
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::string block;
    for (char** inherited = environ; *inherited; ++inherited)
        if (std::ranges::none_of(entries, [&](const std::string& set) { return nameOf(set) == nameOf(*inherited); }))
            block.append(*inherited).push_back('\0');
    for (const auto& entry : entries) block.append(entry).push_back('\0');
    block.push_back('\0');
    return block;
}

// The program with this program's environment and the "NAME=value" entries of `environment` set.
bool createProcess(const std::vector<std::string>& arguments, STARTUPINFOW& startup, PROCESS_INFORMATION& process,
                   const std::vector<std::string>& environment = {}) {
    std::vector<std::u16string> wide;
    for (const auto& argument : arguments) wide.push_back(win::toUtf16(argument));
    std::u16string commandLine = win::joinCommandLine(wide);
    std::string block = environment.empty() ? std::string() : environmentBlock(environment);
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                          environment.empty() ? nullptr : block.data(), nullptr, &startup, &process) != FALSE;
}

}  // namespace

std::string commandLineOf(const std::vector<std::string>& arguments) {
    std::vector<std::u16string> wide;
    for (const auto& argument : arguments) wide.push_back(win::toUtf16(argument));
    return win::toUtf8(win::joinCommandLine(wide));
}

CapturedRun PlatformLauncher::runCaptured(const std::vector<std::string>& arguments) {
    CapturedRun run;
    Handle readEnd, writeEnd;
    if (!CreatePipe(&readEnd.value, &writeEnd.value, nullptr, 0)) {
        run.pipeFailed = true;
        run.error = GetLastError();
        return run;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.value;
    startup.hStdError = writeEnd.value;
    PROCESS_INFORMATION process{};
    if (!createProcess(arguments, startup, process)) {
        run.error = GetLastError();
        return run;
    }
    run.started = true;
    Handle processHandle{process.hProcess}, threadHandle{process.hThread};
    writeEnd.close();  // else the read below never sees the end
    char chunk[kChunkBytes];
    DWORD read = 0;
    while (ReadFile(readEnd.value, chunk, sizeof chunk, &read, nullptr) && read > 0) run.output.append(chunk, read);
    WaitForSingleObject(processHandle.value, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(processHandle.value, &code)) run.exitCode = code;
    return run;
}

bool PlatformLauncher::start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                             DWORD& error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!createProcess(arguments, startup, process, environment)) {
        error = GetLastError();
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
