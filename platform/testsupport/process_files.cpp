#include "testsupport/process_files.h"

#include <fstream>
#include <sstream>

namespace testsupport {

// An inserter taking a stream buffer catches what a failed read throws and just stops.
std::string readRest(std::istream& in) {
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string readProcessFile(pid_t pid, std::string_view name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + std::string(name), std::ios::binary);
    return file ? readRest(file) : std::string();
}

}  // namespace testsupport
