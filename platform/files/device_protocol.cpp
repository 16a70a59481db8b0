#include "device_protocol.h"

#include <cerrno>
#include <climits>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "win/files.h"

namespace win::device {

std::filesystem::path socketDirectory() { return machineRoot() / "run" / "devices"; }

OutgoingMessage outgoing(Kind kind, uint64_t id, const void* head, size_t headSize, const void* tail, size_t tailSize) {
    return {{static_cast<uint32_t>(headSize + tailSize), static_cast<uint8_t>(kind), {}, id}, head, headSize, tail,
            tailSize};
}

namespace {

std::vector<iovec> partsOf(const OutgoingMessage* messages, size_t count) {
    std::vector<iovec> parts;
    parts.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const OutgoingMessage& message = messages[i];
        parts.push_back({const_cast<Header*>(&message.header), sizeof message.header});
        if (message.headSize) parts.push_back({const_cast<void*>(message.head), message.headSize});
        if (message.tailSize) parts.push_back({const_cast<void*>(message.tail), message.tailSize});
    }
    return parts;
}

// Moves past `sent` bytes of the parts.
void advance(iovec*& next, size_t& left, size_t sent) {
    while (left > 0 && sent >= next->iov_len) {
        sent -= next->iov_len;
        ++next;
        --left;
    }
    if (left > 0) {
        next->iov_base = static_cast<uint8_t*>(next->iov_base) + sent;
        next->iov_len -= sent;
    }
}

bool sendParts(int fd, iovec* next, size_t left) {
    while (left > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = std::min<size_t>(left, IOV_MAX);
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        advance(next, left, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool sendMessages(int fd, const OutgoingMessage* messages, size_t count) {
    std::vector<iovec> parts = partsOf(messages, count);
    return sendParts(fd, parts.data(), parts.size());
}

bool sendBytes(int fd, const void* data, size_t size) {
    iovec part{const_cast<void*>(data), size};
    return sendParts(fd, &part, size ? 1 : 0);
}

bool sendMessagesNow(int fd, const OutgoingMessage* messages, size_t count, std::vector<uint8_t>& unsent) {
    std::vector<iovec> parts = partsOf(messages, count);
    msghdr header{};
    header.msg_iov = parts.data();
    header.msg_iovlen = std::min<size_t>(parts.size(), IOV_MAX);
    ssize_t n;
    do n = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    iovec* next = parts.data();
    size_t left = parts.size();
    advance(next, left, static_cast<size_t>(n));
    unsent.clear();
    for (; left > 0; ++next, --left)
        unsent.insert(unsent.end(), static_cast<uint8_t*>(next->iov_base),
                      static_cast<uint8_t*>(next->iov_base) + next->iov_len);
    return true;
}

bool sendMessage(int fd, Kind kind, uint64_t id, const void* head, size_t headSize, const void* tail, size_t tailSize) {
    const OutgoingMessage message = outgoing(kind, id, head, headSize, tail, tailSize);
    return sendMessages(fd, &message, 1);
}

bool MessageReader::next(Header& header, std::vector<uint8_t>& body) {
    if (!buffer_.fill(fd_, sizeof header) || !buffer_.take(fd_, &header, sizeof header)) return false;
    if (header.bodySize > kMaxBody) return false;
    return buffer_.take(fd_, body, header.bodySize);
}

void runAsHandOverThread() {
    const sched_param lowestRealtime{1};
    sched_setscheduler(0, SCHED_FIFO, &lowestRealtime);
}

bool peerIsTrusted(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == 0 || peer.uid == ::geteuid();
}

}  // namespace win::device
