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
#include <vector>

#include "channel_protocol.h"
#include "status_record.h"
#include "win/files.h"
#include "win/process.h"

extern char** environ;

namespace win::svc {
namespace {

constexpr int kChannelFd = 3;  // where the service process finds the start channel

std::vector<std::string> serviceEnvironment() {
    std::vector<std::string> entries;
    std::string prefix = std::string(kStartChannelVariable) + "=";
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with(prefix)) entries.emplace_back(*entry);
    entries.push_back(prefix + std::to_string(kChannelFd));
    return entries;
}

bool readWord(int fd, int& value) {
    ssize_t n;
    do n = ::read(fd, &value, sizeof value);
    while (n < 0 && errno == EINTR);
    return n == sizeof value;
}

// In the grandchild, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execService(const char* executable, char* const* argv, char* const* envp, const char* folder,
                              int nullFd, int logFd, int channelFd, int execErrorFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &defaults, nullptr);

    ::setsid();
    if (::chdir(folder) != 0) (void)::chdir("/");
    ::dup2(nullFd, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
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

DWORD launchServiceProcess(std::u16string_view commandLine, const std::filesystem::path& outputLog,
                           LaunchedProcess& launched) {
    auto invocation = resolveCommandLine(expandEnvironmentStrings(commandLine));
    if (!invocation) return GetLastError();
    const std::string& executable = invocation->executable;
    std::vector<std::string> environment = serviceEnvironment();
    std::vector<char*> argvPointers = win::execPointers(invocation->argv);
    std::vector<char*> envPointers = win::execPointers(environment);
    std::string folder = hostPath(u"C:\\WINDOWS\\system32").value_or("/").string();

    UniqueFd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    UniqueFd logFd(::open(outputLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0640));
    int channel[2], pidPipe[2], execPipe[2];
    if (!nullFd || !logFd) return errorFromErrno(errno);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) return errorFromErrno(errno);
    UniqueFd ourEnd(channel[0]), serviceEnd(channel[1]);
    if (::pipe2(pidPipe, O_CLOEXEC) != 0) return errorFromErrno(errno);
    UniqueFd pidRead(pidPipe[0]), pidWrite(pidPipe[1]);
    if (::pipe2(execPipe, O_CLOEXEC) != 0) return errorFromErrno(errno);
    UniqueFd execRead(execPipe[0]), execWrite(execPipe[1]);

    pid_t intermediate = ::fork();
    if (intermediate < 0) return errorFromErrno(errno);
    if (intermediate == 0) {
        pid_t service = ::fork();
        if (service == 0)
            execService(executable.c_str(), argvPointers.data(), envPointers.data(), folder.c_str(), nullFd.get(),
                        logFd.get(), serviceEnd.get(), execWrite.get());
        (void)!::write(pidWrite.get(), &service, sizeof service);
        ::_exit(0);
    }
    pidWrite.reset();
    execWrite.reset();
    serviceEnd.reset();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }

    int pid = -1;
    if (!readWord(pidRead.get(), pid) || pid <= 0) return ERROR_NOT_ENOUGH_MEMORY;  // the second fork failed
    int execError = 0;
    if (readWord(execRead.get(), execError)) return errorFromErrno(execError);

    launched.pid = pid;
    launched.startTime = processStartTime(pid);
    launched.channel = std::move(ourEnd);
    return ERROR_SUCCESS;
}

void killServiceProcess(pid_t pid) {
    if (pid > 0) ::kill(-pid, SIGKILL);
}

}  // namespace win::svc
