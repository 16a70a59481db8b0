// RegisterSet run as on a system that gives no process descriptors: a seccomp filter, installed in the forked
// child before it starts RegisterSet, makes every pidfd_open call of RegisterSet and its children fail with ENOSYS.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "registerset_machine.h"

namespace {

constexpr int kNoFilter = 125;  // the child's exit code when it cannot install the filter

// Looks at the system call number only: the filtered processes make this machine's native system calls.
bool refusePidfdOpen() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Waits for the child, at most kRunLimitMs; false when it was still running and has been killed.
bool awaitEnd(pid_t child) {
    int ending = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));  // this process keeps its descriptors
    pollfd watched{ending, POLLIN, 0};
    int ready = -1;
    if (ending >= 0) {
        do ready = ::poll(&watched, 1, static_cast<int>(RegisterSetMachine::kRunLimitMs));
        while (ready < 0 && errno == EINTR);
        ::close(ending);
    }
    if (ready != 1) ::kill(child, SIGKILL);
    return ready == 1;
}

}  // namespace

RegisterSetMachine::Result RegisterSetMachine::runWithoutProcessDescriptors(std::vector<std::string> arguments) {
    std::string program = (root.driveC() / "Kit/RGS/RegisterSet.exe").string();
    std::string errorFile = (root.driveC() / "registerset.err").string();
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    Result result{~0ul, {}};
    pid_t child = ::fork();
    if (child < 0) return result;
    if (child == 0) {
        int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (error < 0 || ::dup2(error, STDERR_FILENO) < 0 || !refusePidfdOpen()) ::_exit(kNoFilter);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    bool ended = awaitEnd(child);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) result.exitCode = kTimedOut;
    else if (WIFEXITED(status)) result.exitCode = static_cast<unsigned long>(WEXITSTATUS(status));
    result.errorOutput = errorOutput();
    return result;
}
