// Files of other processes under /proc, which a read fails on (ESRCH) once the process has been reaped.
#pragma once

#include <sys/types.h>

#include <istream>
#include <string>
#include <string_view>

namespace testsupport {

// What is left to read of `in`, up to the first failed read; never throws.
std::string readRest(std::istream& in);

// The whole file /proc/<pid>/<name>; empty for a process that is gone.
std::string readProcessFile(pid_t pid, std::string_view name);

}  // namespace testsupport
