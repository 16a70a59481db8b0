#include "device_protocol.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "win/files.h"

namespace win::device {
namespace {

bool readExactly(int fd, void* buffer, size_t size) {
    auto out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = ::recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path socketDirectory() { return machineRoot() / "run" / "devices"; }

bool sendMessage(int fd, Kind kind, uint64_t id, const void* head, size_t headSize, const void* tail, size_t tailSize) {
    Header header{static_cast<uint32_t>(headSize + tailSize), static_cast<uint8_t>(kind), {}, id};
    iovec parts[3] = {{&header, sizeof header}, {const_cast<void*>(head), headSize}, {const_cast<void*>(tail), tailSize}};
    iovec* next = parts;
    int count = 3;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        auto sent = static_cast<size_t>(n);
        while (count > 0 && sent >= next->iov_len) {
            sent -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + sent;
            next->iov_len -= sent;
        }
    }
    return true;
}

bool receiveMessage(int fd, Header& header, std::vector<uint8_t>& body) {
    if (!readExactly(fd, &header, sizeof header) || header.bodySize > kMaxBody) return false;
    body.resize(header.bodySize);
    return readExactly(fd, body.data(), body.size());
}

bool peerIsTrusted(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == 0 || peer.uid == ::geteuid();
}

}  // namespace win::device
