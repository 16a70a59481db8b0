/*
 * Creates a throwaway machine root with its folder layout and links to the built programs, then
 * points ORVIK_ROOT at it, and undoes all of this on destruction. The processes of the root are
 * found by scanning /proc for a whole ORVIK_ROOT entry equal to it in each process's environment.
 * The destructor restores the variable first, then waits for those processes and kills those left,
 * and only then deletes the tree.
 */
#include "testsupport/scoped_machine_root.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testsupport/process_files.h"

namespace testsupport {
namespace {

constexpr auto kProcessesEndTimeout = std::chrono::seconds(10);

// The processes other than this one that run on the machine `root` (it is their ORVIK_ROOT), with the
// executable of each.
std::vector<std::pair<pid_t, std::string>> processesOf(const std::filesystem::path& root) {
    // The trailing NUL makes the match whole, so a root /tmp/r does not match a process whose
    // variable holds /tmp/r2.
    const std::string entry = "ORVIK_ROOT=" + root.string() + '\0';
    std::vector<std::pair<pid_t, std::string>> found;
    std::error_code none;
    for (const auto& process : std::filesystem::directory_iterator("/proc", none)) {
        const std::string name = process.path().filename();
        // Skips entries that are not processes, such as self.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == ::getpid()) continue;
        const std::string environment = readProcessFile(pid, "environ");
        // A match either starts the block or follows the NUL that ends the previous variable, so a
        // variable whose value merely ends with this text does not count.
        if (environment.starts_with(entry) || environment.find('\0' + entry) != std::string::npos)
            found.emplace_back(pid, std::filesystem::read_symlink(process.path() / "exe", none).string());
    }
    return found;
}

// Gives the machine's processes a bounded time to end, then kills those left (naming them).
void endProcessesOf(const std::filesystem::path& root) {
    const auto deadline = std::chrono::steady_clock::now() + kProcessesEndTimeout;
    auto left = processesOf(root);
    // Polls every 20 ms; a process that has ended drops out once its environ reads empty.
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = processesOf(root);
    }
    for (const auto& [pid, executable] : left) {
        std::cerr << "machine root " << root.string() << ": process " << pid << " (" << executable
                  << ") still runs; killed\n";
        ::kill(pid, SIGKILL);
    }
}

}  // namespace

ScopedMachineRoot::ScopedMachineRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvik-root-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the created folder's name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* dir : {"eventlog", "objects", "run", "services", "drive_c/Program Files",
                            "drive_c/WINDOWS/system32", "drive_c/TEMP"})
        std::filesystem::create_directories(root_ / dir);
    // The platform's programs (reg.exe, net.exe, ...) built into <build>/system32.
    if (const char* build = std::getenv("ORVIK_BUILD_DIR")) {
        std::error_code none;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(build) / "system32", none))
            std::filesystem::create_symlink(entry.path(), root_ / "drive_c/WINDOWS/system32" / entry.path().filename());
    }
    if (const char* old = std::getenv("ORVIK_ROOT")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("ORVIK_ROOT", root_.c_str(), 1);
}

ScopedMachineRoot::~ScopedMachineRoot() {
    if (hadPrevious_)
        setenv("ORVIK_ROOT", previous_.c_str(), 1);
    else
        unsetenv("ORVIK_ROOT");
    endProcessesOf(root_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

}  // namespace testsupport
