#include "private_snmpd.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace snmptest {
namespace {

size_t RunningProcesses() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) ++count;
    }
    return count;
}

}  // namespace

PrivateSnmpd::PrivateSnmpd()
    : folder_(std::filesystem::temp_directory_path() / ("snmpd-bench-" + std::to_string(getpid()))),
      port_(FreeUdpPort()) {
    std::filesystem::create_directories(folder_);
    std::string config = (folder_ / "snmpd.conf").string();
    std::ofstream(config) << "rocommunity public 127.0.0.1\n";
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"snmpd", "-f", "-C", "-c", config, "-Lo", "-M", "/dev/null", "-p",
                                 (folder_ / "snmpd.pid").string(), "udp:" + Agent()},
        (folder_ / "snmpd.log").string());
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (RunTool({"snmpget", "-v2c", "-c", "public", "-t", "1", "-r", "0", Agent(), ".1.3.6.1.2.1.1.3.0"})
                .exitCode == 0)
            return;
    }
    throw std::runtime_error("snmpd did not answer: " + process_->Output());
}

PrivateSnmpd::~PrivateSnmpd() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

IdleProcesses::IdleProcesses(size_t processes) {
    for (size_t running = RunningProcesses(); running < processes; ++running) {
        pid_t child = fork();
        if (child == 0) {
            closefrom(3);  // holds none of the benchmark's connections open
            pause();
            _exit(0);
        }
        if (child < 0) throw std::runtime_error("fork failed");
        children_.push_back(child);
    }
}

IdleProcesses::~IdleProcesses() {
    for (pid_t child : children_) kill(child, SIGKILL);
    for (pid_t child : children_) waitpid(child, nullptr, 0);
}

size_t CountObjects(const std::string& output) {
    size_t count = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".1.", 0) == 0 && line.find(" = ") != std::string::npos &&
            line.find("No more variables") == std::string::npos)
            ++count;
    }
    return count;
}

}  // namespace snmptest
