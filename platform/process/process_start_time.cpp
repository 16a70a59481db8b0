// The start time of a process, from /proc: it tells a live process from a zombie and from a reused pid.
#include <fstream>
#include <sstream>
#include <string>

#include "win/process.h"

namespace win {

uint64_t processStartTime(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // The command name may hold blanks and parentheses: the fields follow its last ')'.
    size_t end = line.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(line.substr(end + 1));
    std::string state;
    fields >> state;
    if (state == "Z" || state == "X" || state == "x") return 0;
    std::string skipped;
    for (int field = 4; field < 22; ++field) fields >> skipped;  // ppid .. itrealvalue
    uint64_t startTime = 0;
    fields >> startTime;
    return startTime;
}

}  // namespace win
