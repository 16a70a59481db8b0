// Running outside programs, the server's root folder and the wizard's command-line switches.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Launcher.h"

namespace mdlUtilities {

// Runs the program hidden and returns everything it printed on standard output and standard error,
// with its exit code; the output is empty when it could not be started.
CapturedRun ExecuteApp(const std::vector<std::string>& arguments);
// Starts the program with a window of its own and does not wait, with the "NAME=value" entries of `environment`
// set in its environment; raises KitError 53 when it cannot start.
void openFile(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});
// "Root Path" of the server's registry key; empty when unknown.
std::string getServerRootPath();

// Switch name in lower case -> its value (empty when it has none).
using SwitchTable = std::map<std::string, std::string>;
struct ParsedSwitches {
    SwitchTable switches;
    std::optional<std::string> duplicate;  // the first switch given twice, as typed
};
// Splits an argument line into switches introduced by "/" or "-".
ParsedSwitches parseSwitches(const std::string& arguments);
// The program's switches; a switch given twice shows the duplicate-switch box and ends the program.
SwitchTable GetCommandLine();

}  // namespace mdlUtilities
