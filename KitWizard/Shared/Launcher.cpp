#include "Launcher.h"

#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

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

bool createProcess(const std::vector<std::string>& arguments, STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
    std::vector<std::u16string> wide;
    for (const auto& argument : arguments) wide.push_back(win::toUtf16(argument));
    std::u16string commandLine = win::joinCommandLine(wide);
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                          nullptr, &startup, &process) != FALSE;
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

bool PlatformLauncher::start(const std::vector<std::string>& arguments, DWORD& error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!createProcess(arguments, startup, process)) {
        error = GetLastError();
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
