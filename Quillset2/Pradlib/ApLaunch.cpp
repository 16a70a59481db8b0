#include "ApLaunch.h"

#include <vector>

#include "Winutils.h"
#include "win/sync.h"
#include "win/text.h"

namespace {
constexpr size_t kCommandLineChars = 520;
constexpr DWORD kRunAndWaitMs = 30000;
}  // namespace

CLauncherError::CLauncherError(DWORD error, std::u16string application)
    : std::runtime_error("launch of " + win::toUtf8(application) + " failed with error " + std::to_string(error)),
      error(error),
      application(std::move(application)) {}

CApplicationLauncher::CApplicationLauncher(std::u16string_view application, std::u16string_view arguments)
    : application_(application), arguments_(arguments) {}

CApplicationLauncher::~CApplicationLauncher() {
    if (process_) CloseHandle(process_);
}

void CApplicationLauncher::SetShowState(WORD showCommand) {
    if (WasApplicationLaunched()) return;
    startup_.wShowWindow = showCommand;
    startup_.dwFlags |= STARTF_USESHOWWINDOW;
}

std::u16string CApplicationLauncher::BuildCommandLine() const {
    if (arguments_.empty()) return application_;
    return u"\"" + application_ + u"\" " + arguments_;
}

void CApplicationLauncher::Launch() {
    std::u16string line = BuildCommandLine();
    if (line.size() >= kCommandLineChars) throw CLauncherError(ERROR_INVALID_PARAMETER, application_);
    std::vector<WCHAR> commandLine(line.begin(), line.end());
    commandLine.push_back(0);
    startup_.cb = sizeof startup_;
    PROCESS_INFORMATION information{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inheritHandles_, 0, nullptr,
                        workingDirectory_.empty() ? nullptr : workingDirectory_.c_str(), &startup_, &information))
        throw CLauncherError(GetLastError(), application_);
    CloseHandle(information.hThread);
    if (process_) CloseHandle(process_);
    process_ = information.hProcess;
}

void CApplicationLauncher::LaunchAndWait(DWORD timeoutMs) {
    Launch();
    Wait(timeoutMs);
}

void CApplicationLauncher::Wait(DWORD timeoutMs) {
    if (!process_) throw CLauncherError(ERROR_INVALID_HANDLE, application_);
    DWORD start = GetTickCount();
    while (IsRunning()) {
        DWORD result = MsgWaitForMultipleObjects(1, &process_, FALSE, 100, QS_ALLINPUT);
        if (result == WAIT_FAILED) throw CLauncherError(GetLastError(), application_);
        if (timeoutMs != INFINITE && GetTickCount() - start > timeoutMs) return;
        PumpMessages();
    }
}

DWORD CApplicationLauncher::GetExitCode() const {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) throw CLauncherError(GetLastError(), application_);
    return code;
}

bool CApplicationLauncher::Terminate() { return process_ && TerminateProcess(process_, 1); }

int RunAndWait(std::u16string_view application, std::u16string_view arguments) {
    try {
        CApplicationLauncher launcher(application, arguments);
        launcher.LaunchAndWait(kRunAndWaitMs);
        if (!launcher.IsRunning()) return 0;
        launcher.Terminate();
        return 3;
    } catch (const CLauncherError&) {
        return 3;
    }
}
