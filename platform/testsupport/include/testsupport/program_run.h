// A program run to its end by a test, in an environment the test chooses, with what it writes to standard error.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct ProgramRun {
    // 128 + the signal when one ended it, -1 when it could not be started; nullopt when it still ran at the bound
    // (it is killed then).
    std::optional<int> exitCode;
    std::string errors;  // its standard error
};

// This process's environment ("NAME=value" entries) without the variables named.
std::vector<std::string> environmentWithout(const std::vector<std::string_view>& names);

// Runs the command (its program looked up on PATH) in the environment given, to its end or the bound.
ProgramRun runProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                      std::chrono::seconds bound = std::chrono::seconds(60));

}  // namespace testsupport
