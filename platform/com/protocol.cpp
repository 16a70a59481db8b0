// Message framing on stream sockets, and the run-time folder of endpoints.
#include "protocol.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "guid_text.h"
#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

namespace win::com {
namespace {

// Any message length above 256 MiB is refused.
constexpr uint32_t maximumMessage = 256u << 20;

// Retries after EINTR and continues after partial sends. MSG_NOSIGNAL makes a closed peer return
// an error instead of raising SIGPIPE.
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

// memcpy is used because buffered data may be unaligned. The length is in host byte order, as
// sendMessage writes it.
uint32_t lengthAt(const uint8_t* bytes) {
    uint32_t length;
    std::memcpy(&length, bytes, sizeof length);
    return length;
}

bool acceptable(uint32_t length) { return length > 0 && length <= maximumMessage; }

// Gone, or a zombie. A process this one may not signal (another user's) counts as alive.
bool processEnded(pid_t pid) {
    // Signal 0 only tests the process. EPERM leaves the process counted as alive, and a start time
    // of 0 counts as ended.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    return win::processStartTime(pid) == 0;
}

}  // namespace

// Sends the prefix and payload with one sendmsg, then finishes any partial send. For a 10-byte
// payload: if 2 bytes went out, the other 2 length bytes follow and then all 10 payload bytes; if
// 7 went out, the payload resumes at offset 3.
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

// An unacceptable length also answers true. The caller then calls next(), which reports the
// malformed message without waiting on fd.
bool MessageReader::hasMessage() const {
    if (buffer_.buffered() < sizeof(uint32_t)) return false;
    const uint32_t length = lengthAt(buffer_.data());
    return !acceptable(length) || buffer_.buffered() >= sizeof length + length;
}

bool MessageReader::next(int fd, std::vector<uint8_t>& payload) {
    uint32_t length;
    // The length is only peeked here. It is consumed below, together with the payload, once it has
    // passed the check.
    if (!buffer_.fill(fd, sizeof length)) return false;
    length = lengthAt(buffer_.data());
    if (!acceptable(length)) return false;  // stays buffered: hasMessage() keeps answering for it
    payload.resize(length);
    return buffer_.take(fd, &length, sizeof length) && buffer_.take(fd, payload.data(), length);
}

// One recvmsg takes the length and up to 1024 payload bytes. For a 3000-byte reply where 1028
// bytes arrived, have is 1024 and receiveAll reads the last 1976. A have larger than length means
// bytes beyond this message, which is refused.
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
    if (!acceptable(length) || have > length) return false;
    payload.resize(length);
    return receiveAll(fd, payload.data() + have, length - have);
}

// The folder is created, with mode 0755, only when it is missing. Filesystem errors are ignored.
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

std::filesystem::path endpointPath(pid_t pid) { return comRunDirectory() / (std::to_string(pid) + ".sock"); }

// Only names exactly as endpointPath builds them are handled. For example, "007.sock" is left
// alone, because endpointPath(7) ends in "7.sock".
void removeDeadEndpoint(const std::filesystem::path& endpoint) {
    const std::string stem = endpoint.stem().string();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), pid);
    if (error != std::errc() || end != stem.data() + stem.size() || pid <= 0 || endpoint != endpointPath(pid)) return;
    if (processEnded(pid)) ::unlink(endpoint.c_str());
}

// An error opening or reading the folder ends the loop without a report.
void removeDeadEndpoints() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(comRunDirectory(), error))
        if (entry.path().extension() == ".sock") removeDeadEndpoint(entry.path());
}

}  // namespace win::com
