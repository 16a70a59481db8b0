// Runs a service's command line as a process of its own: the program is found in the machine as
// CreateProcess finds it, the command line is split by the Windows rules, no shell is involved. The
// process leads a session of its own, is no child of the caller (so it outlives it and leaves no zombie
// behind), starts in C:\WINDOWS\system32 with stdin on /dev/null and stdout and stderr on the service's
// output log, and inherits only the start channel. It runs in a service's own context (service_context.h),
// nothing of the caller's: a service has no display, and its umask, limits and environment are its own. It
// runs its program only once released, so the manager records it before it can do anything.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "win/base.h"

namespace win::svc {

struct LaunchedProcess {
    pid_t pid = 0;
    uint64_t startTime = 0;
    UniqueFd channel;  // our end of the start channel
    UniqueFd release;  // one byte lets the process run its program; closed unwritten, it ends
    UniqueFd execResult;  // reads the exec error, or end of file once the program runs
};

// Launches the process held before its program runs, with the start message already in its channel: once
// released, it connects to the manager whatever becomes of the caller, and before that it ends with the
// caller. environmentEntries: the service's own "NAME=value" variables. Win32 error: ERROR_FILE_NOT_FOUND and
// friends when the program cannot be found.
DWORD launchServiceProcess(std::u16string_view commandLine, const std::vector<std::u16string>& environmentEntries,
                           const std::filesystem::path& outputLog, const std::vector<char>& startMessage,
                           LaunchedProcess& launched);

// Lets the launched process run its program. Win32 error when it could not.
DWORD releaseServiceProcess(LaunchedProcess& launched);

// Ends the process and everything it started.
void killServiceProcess(pid_t pid);

}  // namespace win::svc
