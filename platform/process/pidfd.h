// pidfd system calls (the C library's declarations are not usable from C++ here).
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win {

inline int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

inline int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace win
