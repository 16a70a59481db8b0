// A procfs tree of made-up processes for tests of the PDH calls and their callers; ORVIK_PROC_ROOT names it
// while the object lives.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pdh_testing {

class ProcFixture {
public:
    static constexpr double kUptimeSeconds = 100000.0;

    ProcFixture() {
        char pattern[] = "/tmp/orvik-proc-XXXXXX";
        root_ = mkdtemp(pattern);
        std::ofstream(root_ / "uptime") << kUptimeSeconds << " 0.00\n";
        setenv("ORVIK_PROC_ROOT", root_.c_str(), 1);
    }
    ~ProcFixture() {
        unsetenv("ORVIK_PROC_ROOT");
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    ProcFixture(const ProcFixture&) = delete;
    ProcFixture& operator=(const ProcFixture&) = delete;

    struct Process {
        int pid;
        std::string executable;     // file the exe link names; empty: no link (comm is used)
        std::string comm = "comm";  // the 15-character command name
        unsigned long long rssKiB = 100;
        long startedSecondsAgo = 10;
        char state = 'S';
        unsigned long flags = 0;
    };

    void add(const Process& process) {
        std::filesystem::path folder = root_ / std::to_string(process.pid);
        std::filesystem::create_directories(folder);
        long ticks = sysconf(_SC_CLK_TCK);
        long long start = static_cast<long long>((kUptimeSeconds - process.startedSecondsAgo) * ticks);
        std::ofstream(folder / "stat") << process.pid << " (" << process.comm << ") " << process.state
                                       << " 1 1 1 0 -1 " << process.flags << " 0 0 0 0 0 0 0 0 20 0 1 0 " << start
                                       << " 0 0 0\n";
        std::ofstream(folder / "status") << "Name:\t" << process.comm << "\nVmRSS:\t" << process.rssKiB << " kB\n";
        if (!process.executable.empty())
            std::filesystem::create_symlink("/opt/fixture/" + process.executable, folder / "exe");
    }
    void remove(int pid) { std::filesystem::remove_all(root_ / std::to_string(pid)); }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace pdh_testing
