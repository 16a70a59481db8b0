// Starting outside programs: an argument vector becomes a command line that the child splits back into
// exactly those arguments; no shell is involved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/base.h"

struct CapturedRun {
    bool started = false;
    bool pipeFailed = false;         // the output pipe could not be made
    DWORD error = 0;                 // the system error when the program could not be started
    std::string output;              // standard output and standard error, in the order read
    std::optional<DWORD> exitCode;   // once the program has ended
};

class ILauncher {
public:
    virtual ~ILauncher() = default;
    // Runs the program hidden with its standard input on the null device, reads everything it and its
    // children write to standard output and standard error until the last writer closes, then waits for it.
    virtual CapturedRun runCaptured(const std::vector<std::string>& arguments) = 0;
    // Starts the program without waiting, with the "NAME=value" entries of `environment` set in its copy of
    // this program's environment; false with the system error when it cannot be started.
    virtual bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       DWORD& error) = 0;
};

// The platform's process calls.
class PlatformLauncher : public ILauncher {
public:
    CapturedRun runCaptured(const std::vector<std::string>& arguments) override;
    bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               DWORD& error) override;
};

// The command line for these arguments, as it is logged and handed to the platform.
std::string commandLineOf(const std::vector<std::string>& arguments);
