#include "private_snmpd.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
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

namespace {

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

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

double WalkMicrosecondsPerObject(const std::string& tool, const std::string& agent, const std::string& community,
                                 const std::string& root, size_t& objects) {
    auto start = std::chrono::steady_clock::now();
    auto result =
        RunTool({tool, "-v2c", "-c", community, "-t", "30", "-r", "0", "-On", "-M", "/dev/null", agent, root}, 600);
    double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    objects = CountObjects(result.output);
    if (result.exitCode != 0 || objects == 0) throw std::runtime_error("walk failed: " + result.output.substr(0, 200));
    return elapsed / static_cast<double>(objects);
}

void CompareWalks(benchmark::State& state, const WalkPair& ours, const PrivateSnmpd& snmpd) {
    std::vector<double> oursTimes, snmpdTimes;
    size_t oursObjects = 0, snmpdObjects = 0;
    try {
        for (auto _ : state) {
            oursTimes.push_back(WalkMicrosecondsPerObject(ours.tool, ours.agent, ours.community, ours.root, oursObjects));
            snmpdTimes.push_back(
                WalkMicrosecondsPerObject(ours.tool, snmpd.Agent(), "public", kHrSWRunTable, snmpdObjects));
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    double oursMedian = Median(oursTimes), snmpdMedian = Median(snmpdTimes);
    state.counters["us_per_object"] = oursMedian;
    state.counters["snmpd_us_per_object"] = snmpdMedian;
    state.counters["ratio"] = oursMedian / snmpdMedian;
    std::printf("%s: %.1f us/object over %zu objects, snmpd hrSWRunTable %.1f us/object over %zu, ratio %.2f\n",
                ours.tool.c_str(), oursMedian, oursObjects, snmpdMedian, snmpdObjects, oursMedian / snmpdMedian);
}

}  // namespace snmptest
