#include "private_snmpd.h"

#include <signal.h>
#include <sys/resource.h>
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

double CpuMicroseconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The name just after every name under root: its last sub-id plus one.
std::string PastEnd(const std::string& root) {
    size_t last = root.rfind('.') + 1;
    return root.substr(0, last) + std::to_string(std::stoul(root.substr(last)) + 1);
}

// Reads, untimed, the ten objects a GETBULK walk of root ends with (those after the subtree), so that a
// refresh of what follows the table is not counted in a walk of the table; both servers are treated alike.
void ReadPastEnd(const std::string& agent, const std::string& community, const std::string& root) {
    RunTool({"snmpbulkget", "-v2c", "-c", community, "-t", "30", "-r", "0", "-Cn0", "-Cr10", "-On", "-M", "/dev/null",
             agent, PastEnd(root)},
            60);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

Walk TimeWalk(const std::string& tool, const std::string& agent, const std::string& community,
              const std::string& root) {
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);  // the tool is the only child reaped meanwhile
    auto start = std::chrono::steady_clock::now();
    auto result =
        RunTool({tool, "-v2c", "-c", community, "-t", "30", "-r", "0", "-On", "-M", "/dev/null", agent, root}, 600);
    double elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    Walk walk{elapsed, CpuMicroseconds(after) - CpuMicroseconds(before), CountObjects(result.output),
              result.output.size()};
    if (result.exitCode != 0 || walk.objects == 0) throw std::runtime_error("walk failed: " + result.output.substr(0, 200));
    return walk;
}

double CpuMilliseconds(pid_t pid) {
    double nanoseconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "schedstat");
        double taskNanoseconds = 0;
        if (in >> taskNanoseconds) nanoseconds += taskNanoseconds;
    }
    return nanoseconds / 1e6;
}

namespace {

// One side's walks of a comparison, and the CPU time its server spent over them.
struct Side {
    std::vector<Walk> walks;
    double serverCpuMilliseconds = 0;

    double MedianMicrosecondsPerObject() const {
        std::vector<double> values;
        for (const Walk& walk : walks) values.push_back(walk.microseconds / static_cast<double>(walk.objects));
        return Median(values);
    }
    double Objects() const {
        double objects = 0;
        for (const Walk& walk : walks) objects += static_cast<double>(walk.objects);
        return objects;
    }
    // A figure summed over the walks, per object walked.
    template <class Figure>
    double PerObject(Figure Walk::*figure) const {
        double total = 0;
        for (const Walk& walk : walks) total += static_cast<double>(walk.*figure);
        return total / Objects();
    }
    double ServerCpuMicrosecondsPerObject() const { return serverCpuMilliseconds * 1000 / Objects(); }
};

}  // namespace

void CompareWalks(benchmark::State& state, const WalkPair& ours, const PrivateSnmpd& snmpd) {
    Side mine, theirs;
    double mineCpuBefore = ours.server > 0 ? CpuMilliseconds(ours.server) : 0;
    double theirsCpuBefore = CpuMilliseconds(snmpd.Pid());
    try {
        for (auto _ : state) {
            ReadPastEnd(ours.agent, ours.community, ours.root);
            mine.walks.push_back(TimeWalk(ours.tool, ours.agent, ours.community, ours.root));
            ReadPastEnd(snmpd.Agent(), "public", kHrSWRunTable);
            theirs.walks.push_back(TimeWalk(ours.tool, snmpd.Agent(), "public", kHrSWRunTable));
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    double oursMedian = mine.MedianMicrosecondsPerObject(), snmpdMedian = theirs.MedianMicrosecondsPerObject();
    state.counters["us_per_object"] = oursMedian;
    state.counters["snmpd_us_per_object"] = snmpdMedian;
    state.counters["ratio"] = oursMedian / snmpdMedian;
    std::printf("%s: %.1f us/object over %zu objects, snmpd hrSWRunTable %.1f us/object over %zu, ratio %.2f\n",
                ours.tool.c_str(), oursMedian, mine.walks.back().objects, snmpdMedian, theirs.walks.back().objects,
                oursMedian / snmpdMedian);
    std::printf("%s: the tool's CPU per object %.2f against %.2f us, its output %.1f against %.1f bytes per object\n",
                ours.tool.c_str(), mine.PerObject(&Walk::toolCpuMicroseconds),
                theirs.PerObject(&Walk::toolCpuMicroseconds), mine.PerObject(&Walk::outputBytes),
                theirs.PerObject(&Walk::outputBytes));
    if (ours.server <= 0) return;
    mine.serverCpuMilliseconds = CpuMilliseconds(ours.server) - mineCpuBefore;
    theirs.serverCpuMilliseconds = CpuMilliseconds(snmpd.Pid()) - theirsCpuBefore;
    double oursCpu = mine.ServerCpuMicrosecondsPerObject(), snmpdCpu = theirs.ServerCpuMicrosecondsPerObject();
    state.counters["cpu_us_per_object"] = oursCpu;
    state.counters["snmpd_cpu_us_per_object"] = snmpdCpu;
    std::printf("%s: the server's CPU per object %.2f against snmpd's %.2f us (%.2f)\n", ours.tool.c_str(), oursCpu,
                snmpdCpu, oursCpu / snmpdCpu);
}

}  // namespace snmptest
