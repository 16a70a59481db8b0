/*
 * Opens idle TCP connections one by one, each non-blocking from the start and bound to a chosen
 * source address, and later reports which of them the service closed. The constructor and WriteAll
 * share one deadline, so their waits together never run past timeoutSeconds. Ended peeks at each
 * socket without consuming any data.
 */
#include "idle_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace snmptest {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Ipv4(const std::string& address, int port) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &ipv4.sin_addr) != 1) throw std::invalid_argument("not IPv4: " + address);
    return ipv4;
}

// Milliseconds until the deadline, at most `most`, 0 once it passed.
int MillisecondsUntil(Clock::time_point deadline, int most) {
    // Example: 2.5 s left with most 1000 gives 1000; a passed deadline gives 0, so poll returns at
    // once.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, most));
}

// Writes the octets on a non-blocking socket, waiting for room until the deadline; stops at an error, such as
// the peer's end.
void WriteAll(int fd, const std::vector<uint8_t>& octets, Clock::time_point deadline) {
    for (size_t written = 0; written < octets.size();) {
        // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE that
        // would end the test process.
        ssize_t sent = send(fd, octets.data() + written, octets.size() - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<size_t>(sent);
            continue;
        }
        // A return of 0, or EAGAIN on a full buffer, leads to a wait for room; a poll timeout or
        // error ends the write silently.
        if (sent < 0 && errno != EAGAIN) return;
        pollfd room{fd, POLLOUT, 0};
        if (poll(&room, 1, MillisecondsUntil(deadline, 1000)) <= 0) return;
    }
}

}  // namespace

IdleConnections::IdleConnections(const std::string& source, int port, size_t count, int timeoutSeconds,
                                 const std::vector<uint8_t>& sent) {
    // Port 0 in the source address lets the kernel choose the local port, so only the source
    // address itself is fixed.
    const sockaddr_in from = Ipv4(source, 0), to = Ipv4("127.0.0.1", port);
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    for (size_t i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("no socket for an idle connection");
        fds_.push_back(fd);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0 ||
            (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS))
            throw std::runtime_error("an idle connection from " + source + " cannot be opened");
        pollfd established{fd, POLLOUT, 0};
        // Waits for the connection to become writable, for at most a second and never past the
        // shared deadline.
        poll(&established, 1, MillisecondsUntil(deadline, 1000));
        WriteAll(fd, sent, deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

IdleConnections::~IdleConnections() {
    for (int fd : fds_) close(fd);
}

std::vector<bool> IdleConnections::Ended(int timeoutSeconds) const {
    std::vector<bool> ended(fds_.size(), false);
    std::vector<pollfd> waiting;
    for (int fd : fds_) waiting.push_back({fd, POLLIN, 0});
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    for (size_t left = waiting.size(); left > 0;) {
        // Stops on a timeout or a poll error; connections not yet seen keep false.
        if (poll(waiting.data(), waiting.size(), MillisecondsUntil(deadline, timeoutSeconds * 1000)) <= 0) break;
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].fd < 0 || !waiting[i].revents) continue;
            char octet;
            ssize_t peeked = recv(waiting[i].fd, &octet, 1, MSG_PEEK | MSG_DONTWAIT);
            // A zero-byte peek means an orderly end and ECONNRESET a reset; data waiting to be
            // read counts as not ended, and the peeked byte stays unread.
            ended[i] = peeked == 0 || (peeked < 0 && errno == ECONNRESET);
            waiting[i].fd = -1;  // looked at: ended, or something else that no wait changes
            --left;
        }
    }
    return ended;
}

}  // namespace snmptest
