/*
 * Double-forks so that the service is a grandchild. The intermediate child reports the
 * grandchild's pid over a pipe and exits at once, and the caller reaps it. The grandchild blocks
 * on the release pipe until releaseServiceProcess writes a byte, then resets its signals,
 * detaches, enters the service context and execs. An exec failure comes back as errno over the
 * close-on-exec exec pipe.
 */
#include "launcher.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "channel_protocol.h"
#include "service_context.h"
#include "status_record.h"
#include "win/files.h"
#include "win/process.h"

namespace win::svc {
namespace {

constexpr int kChannelFd = 3;  // where the service process finds the start channel

bool readWord(int fd, int& value) {
    ssize_t n;
    do n = ::read(fd, &value, sizeof value);
    while (n < 0 && errno == EINTR);
    // A short read, including end of file, counts as failure.
    return n == sizeof value;
}

// In the grandchild, between fork and exec: only async-signal-safe calls. It waits for its release first;
// releaseWrite is the copies of the release pipe's write end that it closes so that a caller gone reads as
// end of file.
[[noreturn]] void execService(const char* executable, char* const* argv, char* const* envp, const char* folder,
                              int nullFd, int logFd, int channelFd, int execErrorFd, int releaseRead,
                              int releaseWrite) {
    ::close(releaseWrite);
    char go = 0;
    ssize_t n;
    do n = ::read(releaseRead, &go, 1);
    while (n < 0 && errno == EINTR);
    // End of file means every write end is closed: the caller dropped release without writing, so
    // the grandchild exits without running anything.
    if (n != 1) ::_exit(0);

    sigset_t none;
    sigemptyset(&none);
    // exec keeps the signal mask and any ignored dispositions, so both are reset before the
    // program starts.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &defaults, nullptr);

    ::setsid();
    enterServiceContext();
    if (::chdir(folder) != 0) (void)::chdir("/");
    ::dup2(nullFd, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    // If the channel already sits at descriptor 3, dup2 would do nothing and leave close-on-exec
    // set, so the flag is cleared directly instead.
    if (channelFd == kChannelFd)
        ::fcntl(kChannelFd, F_SETFD, 0);
    else
        ::dup2(channelFd, kChannelFd);
    ::close_range(kChannelFd + 1, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(executable, argv, envp);
    int error = errno;
    (void)!::write(execErrorFd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

DWORD launchServiceProcess(std::u16string_view commandLine, const std::vector<std::u16string>& environmentEntries,
                           const std::filesystem::path& outputLog, const std::vector<char>& startMessage,
                           LaunchedProcess& launched) {
    auto invocation = resolveCommandLine(expandEnvironmentStrings(commandLine));
    if (!invocation) return GetLastError();
    const std::string& executable = invocation->executable;
    std::vector<std::string> environment = serviceEnvironment(environmentEntries, kChannelFd);
    std::vector<char*> argvPointers = win::execPointers(invocation->argv);
    std::vector<char*> envPointers = win::execPointers(environment);
    std::string folder = hostPath(u"C:\\WINDOWS\\system32").value_or("/").string();

    UniqueFd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    UniqueFd logFd(::open(outputLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0640));
    int channel[2], pidPipe[2], execPipe[2], releasePipe[2];
    if (!nullFd || !logFd) return errorFromErrno(errno);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) return errorFromErrno(errno);
    UniqueFd ourEnd(channel[0]), serviceEnd(channel[1]);
    // The start message is queued before the fork and waits in the socket until the service reads
    // it.
    if (!sendMessage(ourEnd.get(), startMessage.data(), startMessage.size())) return errorFromErrno(errno);
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) return errorFromErrno(errno);
    UniqueFd pidRead(pidPipe[0]), pidWrite(pidPipe[1]);
    if (::pipe2(execPipe, O_CLOEXEC) != 0) return errorFromErrno(errno);
    UniqueFd execRead(execPipe[0]), execWrite(execPipe[1]);
    if (::pipe2(releasePipe, O_CLOEXEC) != 0) return errorFromErrno(errno);
    UniqueFd releaseRead(releasePipe[0]), releaseWrite(releasePipe[1]);

    pid_t intermediate = ::fork();
    if (intermediate < 0) return errorFromErrno(errno);
    if (intermediate == 0) {
        pid_t service = ::fork();
        if (service == 0)
            execService(executable.c_str(), argvPointers.data(), envPointers.data(), folder.c_str(), nullFd.get(),
                        logFd.get(), serviceEnd.get(), execWrite.get(), releaseRead.get(), releaseWrite.get());
        (void)!::write(pidWrite.get(), &service, sizeof service);
        ::_exit(0);
    }
    // The parent drops its copies of the child-side ends. Otherwise the exec and release pipes
    // would never reach end of file.
    pidWrite.reset();
    execWrite.reset();
    releaseRead.reset();
    serviceEnd.reset();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }

    int pid = -1;
    // The intermediate child writes fork's result, so -1 arrives when the second fork failed. No
    // word at all arrives when the child died before writing.
    if (!readWord(pidRead.get(), pid) || pid <= 0) return ERROR_NOT_ENOUGH_MEMORY;  // the second fork failed

    launched.pid = pid;
    launched.startTime = processStartTime(pid);
    launched.channel = std::move(ourEnd);
    launched.release = std::move(releaseWrite);
    launched.execResult = std::move(execRead);
    return ERROR_SUCCESS;
}

DWORD releaseServiceProcess(LaunchedProcess& launched) {
    const char go = 1;
    ssize_t n;
    do n = ::write(launched.release.get(), &go, 1);
    while (n < 0 && errno == EINTR);
    launched.release.reset();
    if (n != 1) return ERROR_PROCESS_ABORTED;
    int execError = 0;
    // The read blocks until the grandchild either execs, which closes the close-on-exec write end,
    // or writes its errno.
    if (readWord(launched.execResult.get(), execError)) return errorFromErrno(execError);
    launched.execResult.reset();
    return ERROR_SUCCESS;
}

void killServiceProcess(pid_t pid) {
    // A negative pid signals the whole process group, which setsid made equal to the service's
    // pid.
    if (pid > 0) ::kill(-pid, SIGKILL);
}

}  // namespace win::svc
