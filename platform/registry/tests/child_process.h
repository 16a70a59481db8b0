// Starting and reaping the worker processes of the multi-process tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace registry_test {

struct Child {
    pid_t pid = -1;
    int output = -1;  // read end of the child's standard output, when captured
};

// Runs a program with arguments; with `user`, as that uid and gid after dropping groups. A captured
// output carries both standard output and standard error.
Child startProcess(const std::vector<std::string>& argv, bool captureOutput = false,
                   std::optional<uid_t> user = std::nullopt);

// The exit status (or 128 + signal) once the child ends; kills it and returns -1 after `limit`.
int waitForExit(Child& child, std::chrono::milliseconds limit);

struct Finished {
    int exitCode;
    std::string output;
};

// Runs a program to its end (killed after `limit`) and returns its exit code and output.
Finished runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace registry_test
