/*
 * Tracks one process through a pidfd and turns its end into a Win32 exit code. States made by
 * registerChild sit in a pid-keyed map of weak pointers, so openProcessState hands a later open of
 * the same pid the same state; any other pid gets a fresh state whose exit code is never learned.
 * hasEnded polls the pidfd and, for a child, reaps it under the mutex; exitCode and terminate both
 * start from hasEnded.
 */
#include "process_object.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "pidfd.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace win {

namespace {

constexpr DWORD kStatusAccessViolation = 0xC0000005u;
constexpr DWORD kStatusIllegalInstruction = 0xC000001Du;
constexpr DWORD kStatusIntegerDivideByZero = 0xC0000094u;
constexpr DWORD kAbortExitCode = 3;  // what the C runtime's abort() leaves
constexpr int kTerminateWaitMs = 5000;

// A normal exit keeps its status; a SIGKILL after terminate gives the requested code
// (TerminateProcess(h, 9) gives 9); other signals get fixed codes, and any unlisted one, such as
// SIGTERM, gives 1.
DWORD exitCodeOf(const siginfo_t& info, std::optional<DWORD> requested) {
    if (info.si_code == CLD_EXITED) return static_cast<DWORD>(info.si_status);
    if (requested && info.si_status == SIGKILL) return *requested;
    switch (info.si_status) {
        case SIGSEGV:
        case SIGBUS: return kStatusAccessViolation;
        case SIGILL: return kStatusIllegalInstruction;
        case SIGFPE: return kStatusIntegerDivideByZero;
        case SIGABRT: return kAbortExitCode;
        default: return 1;
    }
}

bool pollEnded(int pidfd, int timeoutMs) {
    pollfd entry{pidfd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0;
}

}  // namespace

ProcessState::ProcessState(pid_t pid, int pidfd, bool isChild) : pid_(pid), pidfd_(pidfd), isChild_(isChild) {}

ProcessState::~ProcessState() {
    reapIfEnded();
    // A non-child is never waited for here, and a reaped child's pidfd has no further use, so
    // either case just closes it.
    if (!isChild_ || exitCode_) {
        close(pidfd_);
        return;
    }
    // Still running with no handle left: reap it when it ends so that it leaves no zombie.
    std::thread([fd = pidfd_] {
        siginfo_t info{};
        // Blocks until the child ends, retrying when a signal interrupts the wait; the thread owns
        // the captured fd from here on.
        while (waitid(static_cast<idtype_t>(P_PIDFD), fd, &info, WEXITED) != 0 && errno == EINTR) {}
        close(fd);
    }).detach();
}

void ProcessState::reapIfEnded() {
    if (!isChild_ || exitCode_) return;
    siginfo_t info{};
    // si_pid stays 0 when WNOHANG finds the child still running, which is why info is zeroed
    // first.
    if (waitid(static_cast<idtype_t>(P_PIDFD), pidfd_, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0)
        exitCode_ = exitCodeOf(info, requestedExitCode_);
}

bool ProcessState::hasEnded() {
    if (!pollEnded(pidfd_, 0)) return false;
    std::lock_guard lock(mutex_);
    reapIfEnded();
    return true;
}

std::optional<DWORD> ProcessState::exitCode() {
    if (!hasEnded()) return STILL_ACTIVE;
    std::lock_guard lock(mutex_);
    return exitCode_;
}

bool ProcessState::terminate(DWORD exitCode) {
    if (hasEnded()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Stored before the signal so that a reap racing with the kill already sees the requested
        // code.
        requestedExitCode_ = exitCode;
    }
    // ESRCH means the process is already gone, which still counts as success.
    if (pidfdSendSignal(pidfd_, SIGKILL) != 0 && errno != ESRCH) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The poll result is not checked: after kTerminateWaitMs this returns true even if the process
    // has not ended yet.
    pollEnded(pidfd_, kTerminateWaitMs);
    return true;
}

namespace {

std::mutex registryMutex;
// Weak pointers, so the map never keeps a state alive; expired entries are swept on each register
// and open.
std::map<pid_t, std::weak_ptr<ProcessState>> children;

void dropExpired() {
    std::erase_if(children, [](const auto& entry) { return entry.second.expired(); });
}

}  // namespace

std::shared_ptr<ProcessState> registerChild(pid_t pid, int pidfd) {
    auto state = std::make_shared<ProcessState>(pid, pidfd, true);
    std::lock_guard lock(registryMutex);
    dropExpired();
    children[pid] = state;
    return state;
}

std::shared_ptr<ProcessState> openProcessState(pid_t pid) {
    {
        std::lock_guard lock(registryMutex);
        dropExpired();
        auto found = children.find(pid);
        if (found != children.end())
            if (auto state = found->second.lock()) return state;
    }
    // A pid of 0 or below never reaches pidfdOpen and fails like a missing process.
    int pidfd = pid > 0 ? pidfdOpen(pid) : -1;
    if (pidfd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return std::make_shared<ProcessState>(pid, pidfd, false);
}

}  // namespace win
