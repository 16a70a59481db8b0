#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace registry_test {

Child startProcess(const std::vector<std::string>& argv, bool captureOutput, std::optional<uid_t> user) {
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (captureOutput) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::dup2(pipeFds[1], STDERR_FILENO);
        }
        int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    Child child{pid, -1};
    if (captureOutput) {
        ::close(pipeFds[1]);
        child.output = pipeFds[0];
    }
    return child;
}

int waitForExit(Child& child, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
        status = -1;
    } else {
        status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (child.output >= 0) ::close(child.output);
    child = Child{};
    return status;
}

Finished runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    Child child = startProcess(argv, true);
    std::string output;
    // Output until the child closes it, or until the limit: a child that hangs is then killed below.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd input{child.output, POLLIN, 0};
        if (::poll(&input, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t got = ::read(child.output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(chunk, static_cast<size_t>(got));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return {waitForExit(child, std::max(left, std::chrono::milliseconds(0))), output};
}

}  // namespace registry_test
