// Message framing on stream sockets, and the run-time folder of endpoints.
#include "protocol.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "guid_text.h"
#include "win/files.h"
#include "win/text.h"

namespace win::com {
namespace {

constexpr uint32_t maximumMessage = 256u << 20;

bool sendAll(int fd, const void* data, size_t size) {
    auto p = static_cast<const uint8_t*>(data);
    while (size) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool receiveAll(int fd, void* data, size_t size) {
    auto p = static_cast<uint8_t*>(data);
    while (size) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool sendMessage(int fd, const std::vector<uint8_t>& payload) {
    uint32_t length = static_cast<uint32_t>(payload.size());
    struct iovec parts[2] = {{&length, sizeof length}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    struct msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t n;
    do n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    size_t sent = static_cast<size_t>(n);
    if (sent >= sizeof length + payload.size()) return true;
    if (sent < sizeof length) {
        if (!sendAll(fd, reinterpret_cast<uint8_t*>(&length) + sent, sizeof length - sent)) return false;
        sent = sizeof length;
    }
    return sendAll(fd, payload.data() + (sent - sizeof length), payload.size() - (sent - sizeof length));
}

uint32_t lengthAt(const uint8_t* bytes) {
    uint32_t length;
    std::memcpy(&length, bytes, sizeof length);
    return length;
}

size_t MessageReader::awaited() const {
    const size_t have = end_ - start_;
    if (have < sizeof(uint32_t)) return sizeof(uint32_t) - have;
    const size_t whole = sizeof(uint32_t) + lengthAt(buffer_.data() + start_);
    return have >= whole ? 0 : whole - have;
}

bool MessageReader::hasMessage() const {
    if (end_ - start_ < sizeof(uint32_t)) return false;
    const uint32_t length = lengthAt(buffer_.data() + start_);
    return length == 0 || length > maximumMessage || awaited() == 0;
}

bool MessageReader::next(int fd, std::vector<uint8_t>& payload) {
    constexpr size_t readSize = 4096;
    constexpr size_t keptBuffer = 64 * 1024;
    for (;;) {
        if (end_ - start_ >= sizeof(uint32_t)) {
            uint32_t length = lengthAt(buffer_.data() + start_);
            if (length == 0 || length > maximumMessage) return false;
        }
        const size_t missing = awaited();
        if (missing == 0) break;
        if (start_ == end_) start_ = end_ = 0;
        if (buffer_.size() - end_ < std::max(missing, readSize)) {  // move what is left to the front, grow
            std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
            buffer_.resize(std::max(buffer_.size(), end_ + std::max(missing, readSize)));
        }
        ssize_t n = ::recv(fd, buffer_.data() + end_, buffer_.size() - end_, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        end_ += static_cast<size_t>(n);
    }
    const uint8_t* message = buffer_.data() + start_ + sizeof(uint32_t);
    const uint32_t length = lengthAt(buffer_.data() + start_);
    payload.assign(message, message + length);
    start_ += sizeof(uint32_t) + length;
    if (start_ == end_ && buffer_.size() > keptBuffer) {  // a large message's room goes with it
        buffer_ = {};
        start_ = end_ = 0;
    }
    return true;
}

bool receiveReply(int fd, std::vector<uint8_t>& payload) {
    constexpr size_t firstRead = 1024;
    uint32_t length = 0;
    payload.resize(firstRead);
    struct iovec parts[2] = {{&length, sizeof length}, {payload.data(), payload.size()}};
    struct msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t n;
    do n = ::recvmsg(fd, &message, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    size_t got = static_cast<size_t>(n);
    if (got < sizeof length) {
        if (!receiveAll(fd, reinterpret_cast<uint8_t*>(&length) + got, sizeof length - got)) return false;
        got = sizeof length;
    }
    size_t have = got - sizeof length;
    if (length == 0 || length > maximumMessage || have > length) return false;
    payload.resize(length);
    return receiveAll(fd, payload.data() + have, length - have);
}

std::filesystem::path comRunDirectory() {
    std::filesystem::path directory = win::machineRoot() / "run" / "com";
    std::error_code ignored;
    if (!std::filesystem::exists(directory, ignored)) {
        std::filesystem::create_directories(directory, ignored);
        ::chmod(directory.c_str(), 0755);
    }
    return directory;
}

std::filesystem::path classFilePath(REFCLSID clsid) { return comRunDirectory() / win::toUtf8(guidText(clsid)); }

}  // namespace win::com
