#include "ChildRegistration.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "selfreg.h"

namespace {

using Clock = std::chrono::steady_clock;

// True once the process behind the pidfd has ended, false at the deadline or on an error.
bool endsBefore(int pidfd, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ended{pidfd, POLLIN, 0};
        int ready = ::poll(&ended, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

void reap(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

int SelfRegisterLibraryInChild(const std::u16string& libraryPath, std::chrono::milliseconds timeLimit) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return SELFREG_FAILED;
    std::fflush(nullptr);
    auto deadline = Clock::now() + timeLimit;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return SELFREG_FAILED;
    }
    if (child == 0) {
        ::close(report[0]);
        unsigned char code = static_cast<unsigned char>(SelfRegisterLibrary(libraryPath.c_str()));
        ssize_t written = ::write(report[1], &code, 1);
        ::_exit(written == 1 ? 0 : 1);
    }
    ::close(report[1]);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool ended = pidfd >= 0 && endsBefore(pidfd, deadline);
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) ::kill(child, SIGKILL);  // still registering at the time limit
    reap(child);
    // The child's one byte waits in the pipe once it has ended.
    unsigned char code = SELFREG_FAILED;
    bool reported = ended && ::read(report[0], &code, 1) == 1;
    ::close(report[0]);
    return reported && code <= SELFREG_FAILED ? static_cast<int>(code) : static_cast<int>(SELFREG_FAILED);
}
