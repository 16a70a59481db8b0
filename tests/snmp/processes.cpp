/*
 * Runs child processes and inspects sockets for the tests. RunTool and BackgroundProcess fork and
 * exec a program with stdout and stderr redirected, either to a pipe read until end or deadline,
 * or to a file read back on demand. Both reap the child through WaitForExit, which kills a child
 * that overstays. The socket helpers read /proc: a process's fd links give its socket inodes,
 * which pick its rows out of the namespace-wide tcp and udp tables.
 */
#include "processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace snmptest {
namespace {

[[noreturn]] void Exec(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit ends the forked child without running the parent's
    // exit handlers, and 127 becomes the exit code.
    _exit(127);
}

int WaitForExit(pid_t pid, int timeoutMilliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    int status = 0;
    // Polls every 10 ms; past the deadline the child is killed and reaped, and -1 is returned, as
    // for a death by signal.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv, int timeoutSeconds) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the executed program; the dup2 copies on stdout and
    // stderr do not carry the flag, so only those stay open in it.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        Exec(argv);
    }
    // The parent closes its write end, so read returns 0 once every holder of the write end has
    // closed it.
    close(fds[1]);
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fds[0], POLLIN, 0};
        // Polls in 100 ms steps so the deadline is checked; output still unread at the deadline is
        // dropped, and the child then gets one more second to exit.
        if (poll(&ready, 1, 100) <= 0) continue;
        ssize_t got = read(fds[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    return {WaitForExit(pid, 1000), output};
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, std::string outputFile)
    : outputFile_(std::move(outputFile)) {
    pid_ = fork();
    if (pid_ == 0) {
        int fd = open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        Exec(argv);
    }
}

BackgroundProcess::~BackgroundProcess() { Stop(); }

int BackgroundProcess::Stop() {
    // pid_ is -1 after a first Stop, so later calls, including the destructor's, return -1 without
    // signalling.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = WaitForExit(pid_, 5000);
    pid_ = -1;
    return status;
}

std::string BackgroundProcess::Output() const {
    std::ifstream in(outputFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool BackgroundProcess::WaitForOutput(const std::string& text, int timeoutSeconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding port 0 lets the kernel assign a free port, which getsockname reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free UDP port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool LoopbackHasIpv6() {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Binding ::1 succeeds only when the loopback interface carries that address.
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return bound;
}

namespace {

std::set<std::string> SocketInodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        // A link such as "socket:[12345]" yields "12345": substr(8, 14 - 9) skips the prefix and
        // the closing bracket.
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// "127.0.0.1:1161" from /proc's "0100007F:0489".
std::string AddressText(const std::string& hex) {
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(std::stoul(hex.substr(9), nullptr, 16));
}

// A row of /proc's table of a protocol's sockets.
struct SocketRow {
    std::string local, remote, state, queues, inode;  // queues: "transmit:receive", in hexadecimal
};

// The rows of a process's sockets of a protocol ("tcp", "udp") in the process's network namespace.
std::vector<SocketRow> SocketRows(pid_t pid, const std::string& protocol) {
    const std::set<std::string> inodes = SocketInodes(pid);
    std::vector<SocketRow> rows;
    // The table lists every socket in the namespace, so a row is kept only when its inode is one
    // of the process's own.
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/" + protocol);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        SocketRow row;
        std::string slot, timer, retransmits, uid, timeout;
        fields >> slot >> row.local >> row.remote >> row.state >> row.queues >> timer >> retransmits >> uid >>
            timeout >> row.inode;
        if (inodes.count(row.inode)) rows.push_back(row);
    }
    return rows;
}

}  // namespace

std::vector<std::string> ListeningSockets(pid_t pid) {
    std::vector<std::string> sockets;
    for (const std::string protocol : {"tcp", "udp"}) {
        for (const SocketRow& row : SocketRows(pid, protocol)) {
            bool listening = protocol == "tcp"
                                 ? row.state == "0A"
                                 : row.local.rfind("00000000:", 0) != 0 && row.remote == "00000000:0000";
            if (listening) sockets.push_back(protocol + " " + AddressText(row.local));
        }
    }
    return sockets;
}

size_t UnreadTcp(pid_t pid) {
    size_t unread = 0;
    for (const SocketRow& row : SocketRows(pid, "tcp"))
        unread += std::stoul(row.queues.substr(row.queues.find(':') + 1), nullptr, 16);
    return unread;
}

}  // namespace snmptest
