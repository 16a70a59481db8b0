#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "testsupport/process_files.h"

extern char** environ;

namespace {

// What the child of a clone runs: only calls a child of a threaded process may make.
struct CloneStart {
    char** argv;
    int output;
};

int execPeer(void* argument) {
    const auto* start = static_cast<const CloneStart*>(argument);
    if (dup2(start->output, STDOUT_FILENO) < 0) _exit(127);
    execve(start->argv[0], start->argv, environ);
    _exit(127);
}

// The peer as the first process of a new PID namespace; -1 when it cannot be started. The caller is held until the
// peer has started (CLONE_VFORK), so the child's stack can be this call's.
pid_t spawnInPidNamespace(char** argv, int output) {
    std::vector<char> stack(64 * 1024);
    CloneStart start{argv, output};
    return clone(execPeer, stack.data() + stack.size(), CLONE_NEWPID | CLONE_VFORK | SIGCHLD, &start);
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> arguments, bool ownPidNamespace) {
    arguments.insert(arguments.begin(), SYNC_TEST_PEER);
    std::vector<char*> argv;
    for (auto& s : arguments) argv.push_back(s.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    if (ownPidNamespace) {
        pid_ = spawnInPidNamespace(argv.data(), pipeFds[1]);
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    close(pipeFds[1]);
    output_ = pipeFds[0];
}

PeerProcess::~PeerProcess() {
    kill();
    if (output_ >= 0) close(output_);
}

// Reads the peer's output into `seen` until `enough` says so, the output ends (false) or the time passes.
bool PeerProcess::readUntil(std::string& seen, const std::function<bool(const std::string&)>& enough, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!enough(seen) && std::chrono::steady_clock::now() < deadline) {
        pollfd input{output_, POLLIN, 0};
        if (poll(&input, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<size_t>(got));
    }
    return enough(seen);
}

bool PeerProcess::waitFor(const std::string& line) {
    const std::string wanted = line + "\n";
    std::string seen;
    return readUntil(seen, [&](const std::string& text) { return text.find(wanted) != std::string::npos; }, 10000);
}

std::string PeerProcess::output(int timeoutMs) {
    std::string seen;
    readUntil(seen, [](const std::string&) { return false; }, timeoutMs);
    return seen;
}

int PeerProcess::exitCode(int timeoutMs) {
    if (pid_ < 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

void PeerProcess::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void PeerProcess::killWithoutReaping() {
    if (pid_ >= 0) ::kill(pid_, SIGKILL);
}

bool PeerProcess::isStopped() const {
    const std::string stat = testsupport::readProcessFile(pid_, "stat");
    const size_t nameEnd = stat.rfind(')');  // the command name may hold anything
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] == 'T';
}

int runPeer(std::initializer_list<std::string> arguments) { return PeerProcess(arguments).exitCode(); }
