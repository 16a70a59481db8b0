#include "ChildRegistration.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ChildOutput.h"
#include "PipeSignal.h"
#include "selfreg.h"

namespace {

// The child has ended; it is left unreaped (WNOWAIT) for reap().
bool hasEnded(pid_t child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

void reap(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int SelfRegisterLibraryInChild(const std::u16string& libraryPath, std::chrono::milliseconds timeLimit) {
    ChildOutput output;
    int report[2];
    if (!output || ::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return SELFREG_FAILED;
    std::fflush(nullptr);
    auto deadline = ChildOutput::Clock::now() + timeLimit;
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return SELFREG_FAILED;
    }
    if (child == 0) {
        // Killed when the thread that forked it ends, RegisterSet killed included; a parent that has already
        // ended is no longer the parent.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
        RestorePipeSignal();
        ::close(report[0]);
        output.attach();
        unsigned char code = static_cast<unsigned char>(SelfRegisterLibrary(libraryPath.c_str()));
        std::fflush(nullptr);
        ssize_t written = ::write(report[1], &code, 1);
        ::_exit(written == 1 ? 0 : 1);
    }
    ::close(report[1]);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool ended = output.copyUntilEnded(pidfd, [child] { return hasEnded(child); }, deadline);
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) ::kill(child, SIGKILL);  // still registering at the time limit
    reap(child);
    // The child's one byte waits in the pipe once it has ended.
    unsigned char code = SELFREG_FAILED;
    bool reported = ended && ::read(report[0], &code, 1) == 1;
    ::close(report[0]);
    return reported && code <= SELFREG_FAILED ? static_cast<int>(code) : static_cast<int>(SELFREG_FAILED);
}
