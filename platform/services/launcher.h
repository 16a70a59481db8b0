// Runs a service's command line as a process of its own: the program is found in the machine as
// CreateProcess finds it, the command line is split by the Windows rules, no shell is involved. The
// process leads a session of its own, is no child of the caller (so it outlives it and leaves no zombie
// behind), starts in C:\WINDOWS\system32 with stdin on /dev/null and stdout and stderr on the service's
// output log, and inherits only the start channel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "win/base.h"

namespace win::svc {

struct LaunchedProcess {
    pid_t pid = 0;
    uint64_t startTime = 0;
    UniqueFd channel;  // our end of the start channel
};

// Win32 error: ERROR_FILE_NOT_FOUND and friends when the program cannot be found or run.
DWORD launchServiceProcess(std::u16string_view commandLine, const std::filesystem::path& outputLog,
                           LaunchedProcess& launched);

// Ends the process and everything it started.
void killServiceProcess(pid_t pid);

}  // namespace win::svc
