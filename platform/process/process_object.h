// Process and main-thread handle objects over a pidfd, shared by every handle to the same process.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>

#include "win/base.h"

namespace win {

// One process as this process sees it. A child of ours is reaped here, once, when it has ended;
// a state dropped while its child still runs hands the child to a reaper thread.
class ProcessState {
public:
    // Takes ownership of pidfd.
    ProcessState(pid_t pid, int pidfd, bool isChild);
    ~ProcessState();
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }
    bool hasEnded();
    // The exit code, STILL_ACTIVE while running; nullopt when it cannot be known.
    std::optional<DWORD> exitCode();
    // Sends SIGKILL and waits (bounded) for the end; false with a Win32 error if it cannot.
    bool terminate(DWORD exitCode);

private:
    void reapIfEnded();  // with mutex_ held

    const pid_t pid_;
    const int pidfd_;
    const bool isChild_;
    std::mutex mutex_;
    std::optional<DWORD> exitCode_;
    std::optional<DWORD> requestedExitCode_;
};

// What a process handle and the handle of its main thread share: both are signalled when the process ends.
class ProcessSignal : public Waitable {
public:
    explicit ProcessSignal(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}
    int waitFd() const override { return state_->pidfd(); }
    bool tryAcquire() override { return state_->hasEnded(); }
    ProcessState& state() { return *state_; }

private:
    std::shared_ptr<ProcessState> state_;
};

class ProcessObject final : public ProcessSignal {
public:
    using ProcessSignal::ProcessSignal;
};

class ThreadOfProcessObject final : public ProcessSignal {
public:
    using ProcessSignal::ProcessSignal;
};

// The state of a child started here, registered so that OpenProcess of its pid shares it.
std::shared_ptr<ProcessState> registerChild(pid_t pid, int pidfd);
// The shared state of a registered child, else a new state over a fresh pidfd; null with
// ERROR_INVALID_PARAMETER when no such process exists.
std::shared_ptr<ProcessState> openProcessState(pid_t pid);

}  // namespace win
