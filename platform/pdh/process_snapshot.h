// What procfs tells of the running processes: the instance list of the "Process" object and the counters of
// one process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace win::pdh {

struct ProcessInstance {
    pid_t pid;
    std::string name;  // PDH instance name: executable file name without ".exe", reserved characters replaced
};

// Thread-group leaders that run user code (no kernel threads, no zombies), ascending by process ID.
std::vector<ProcessInstance> listProcesses(const std::filesystem::path& root);

struct ProcessCounters {
    uint64_t workingSetBytes;
    int64_t elapsedSeconds;
};

// The counters of one process; nullopt when it has gone.
std::optional<ProcessCounters> readCounters(const std::filesystem::path& root, pid_t pid);

// An executable's file name as PDH names its instance.
std::string instanceName(std::string fileName);

}  // namespace win::pdh
