// CApplicationLauncher: starts a program with a command line, waits for it with a time limit while the
// calling thread's messages keep flowing, and reads or forces its end.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "win/process.h"

// A launch, wait or exit-code query that failed; `error` is the platform error (ERROR_FILE_NOT_FOUND
// when the program does not exist).
struct CLauncherError : std::runtime_error {
    CLauncherError(DWORD error, std::u16string application);
    DWORD error;
    std::u16string application;
};

class CApplicationLauncher {
public:
    CApplicationLauncher() = default;
    CApplicationLauncher(std::u16string_view application, std::u16string_view arguments);
    virtual ~CApplicationLauncher();
    CApplicationLauncher(const CApplicationLauncher&) = delete;
    CApplicationLauncher& operator=(const CApplicationLauncher&) = delete;

    void SetApplication(std::u16string_view application) { application_ = application; }
    void SetArguments(std::u16string_view arguments) { arguments_ = arguments; }
    void SetWorkingDirectory(std::u16string_view folder) { workingDirectory_ = folder; }
    // Only before the launch: the show command goes into the start-up record.
    void SetShowState(WORD showCommand);

    // The application alone, or "\"application\" arguments".
    virtual std::u16string BuildCommandLine() const;

    void Launch();
    void LaunchAndWait(DWORD timeoutMs);
    // Waits until the process ends or the time-out (INFINITE: none) has passed.
    void Wait(DWORD timeoutMs);
    DWORD GetExitCode() const;
    bool WasApplicationLaunched() const { return process_ != nullptr; }
    bool IsRunning() const { return WasApplicationLaunched() && GetExitCode() == STILL_ACTIVE; }
    bool Terminate();

private:
    std::u16string application_;
    std::u16string arguments_;
    std::u16string workingDirectory_;
    bool inheritHandles_ = false;
    HANDLE process_ = nullptr;
    STARTUPINFOW startup_{};
};

// Starts the program and waits up to 30 s: 0 when it started and ended in time, whatever its exit code;
// 3 when it could not be started or the wait failed, or when it still ran (it is then terminated).
int RunAndWait(std::u16string_view application, std::u16string_view arguments);
