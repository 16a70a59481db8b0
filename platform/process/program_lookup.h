// Finding the program a command line names in the machine's folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace win {

struct Program {
    std::filesystem::path hostPath;
    bool isShellScript;  // ".bat" or ".cmd": run by /bin/sh
};

// An application name is taken as it is (relative to the current folder). A command line's program
// gets ".exe" when it has no extension and, without a folder, is looked for in the calling program's
// folder, the current folder, C:\WINDOWS\system32 and C:\WINDOWS. Sets the Win32 error on failure.
std::optional<Program> findApplication(std::u16string_view applicationName);
std::optional<Program> findCommandLineProgram(std::u16string_view programName);

}  // namespace win
