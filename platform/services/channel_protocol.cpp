/*
 * The start messages are flat byte vectors: 32-bit words in host byte order, and strings as a
 * character count followed by UTF-16 units. Reader walks such a vector with a bounds check on each
 * read. The socket helpers retry on EINTR. sendControl makes one connection per control: connect,
 * send the request, wait for readability, then take exactly one reply.
 */
#include "channel_protocol.h"

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "service_files.h"

namespace win::svc {
namespace {

constexpr uint32_t kStartMagic = 0x4F535354;      // "OSST"
constexpr uint32_t kConnectedMagic = 0x4F53434E;  // "OSCN"
// The receive buffer size; recv on a SOCK_SEQPACKET socket cuts a longer message to it.
constexpr size_t kMaxMessage = 64 * 1024;

// Host byte order is written, so both ends must run on the same machine.
void putWord(std::vector<char>& out, uint32_t value) {
    const char* bytes = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void putString(std::vector<char>& out, std::u16string_view text) {
    putWord(out, static_cast<uint32_t>(text.size()));
    const char* bytes = reinterpret_cast<const char*>(text.data());
    out.insert(out.end(), bytes, bytes + text.size() * sizeof(char16_t));
}

class Reader {
public:
    explicit Reader(const std::vector<char>& bytes) : bytes_(bytes) {}
    bool word(uint32_t& value) {
        // offset_ never exceeds the size, so the subtraction cannot wrap.
        if (bytes_.size() - offset_ < sizeof value) return false;
        std::memcpy(&value, bytes_.data() + offset_, sizeof value);
        offset_ += sizeof value;
        return true;
    }
    bool string(std::u16string& text) {
        uint32_t chars = 0;
        // Compared by division, so a huge count cannot overflow chars * 2. For example, a count of
        // 3 needs 6 remaining bytes.
        if (!word(chars) || (bytes_.size() - offset_) / sizeof(char16_t) < chars) return false;
        text.resize(chars);
        std::memcpy(text.data(), bytes_.data() + offset_, chars * sizeof(char16_t));
        offset_ += chars * sizeof(char16_t);
        return true;
    }
    bool atEnd() const { return offset_ == bytes_.size(); }

private:
    // Holds a reference, so the vector must outlive the Reader.
    const std::vector<char>& bytes_;
    size_t offset_ = 0;
};

}  // namespace

// For name "svc" with no arguments: magic 4, type 4, count 4 + 6 text bytes, argument count 4, for
// 22 bytes.
std::vector<char> encodeStart(const StartMessage& message) {
    std::vector<char> out;
    putWord(out, kStartMagic);
    putWord(out, message.serviceType);
    putString(out, message.serviceName);
    putWord(out, static_cast<uint32_t>(message.arguments.size()));
    for (const auto& argument : message.arguments) putString(out, argument);
    return out;
}

std::optional<StartMessage> decodeStart(const std::vector<char>& bytes) {
    Reader reader(bytes);
    StartMessage message;
    uint32_t magic = 0, count = 0;
    // Fields are read in the same order encodeStart wrote them.
    if (!reader.word(magic) || magic != kStartMagic || !reader.word(message.serviceType) ||
        !reader.string(message.serviceName) || !reader.word(count))
        return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        std::u16string argument;
        if (!reader.string(argument)) return std::nullopt;
        message.arguments.push_back(std::move(argument));
    }
    // Trailing bytes make the message invalid.
    if (!reader.atEnd()) return std::nullopt;
    return message;
}

std::vector<char> encodeConnected() {
    std::vector<char> out;
    putWord(out, kConnectedMagic);
    return out;
}

bool isConnected(const std::vector<char>& bytes) {
    Reader reader(bytes);
    uint32_t magic = 0;
    return reader.word(magic) && magic == kConnectedMagic && reader.atEnd();
}

bool waitReadable(int fd, DWORD timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps retries after EINTR from lengthening the total wait.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        // A passed deadline is clamped to 0, so poll checks once without waiting.
        int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // let the read report the failure
    }
}

std::optional<std::vector<char>> receiveMessage(int fd) {
    std::vector<char> buffer(kMaxMessage);
    ssize_t n;
    do n = ::recv(fd, buffer.data(), buffer.size(), 0);
    while (n < 0 && errno == EINTR);
    // 0 means the peer closed the connection.
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

bool sendMessage(int fd, const void* data, size_t size) {
    ssize_t n;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    do n = ::send(fd, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    // A partial send counts as failure.
    return n == static_cast<ssize_t>(size);
}

DWORD sendControl(std::u16string_view serviceName, DWORD control, DWORD timeoutMs, SERVICE_STATUS& status) {
    std::string path = controlSocketPath(serviceName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its NUL must fit in sun_path.
    if (path.size() >= sizeof address.sun_path) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) return ERROR_NOT_ENOUGH_MEMORY;
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_PIPE_NOT_CONNECTED;
    ControlRequest request{kControlMagic, control};
    if (!sendMessage(socket.get(), &request, sizeof request)) return ERROR_PIPE_NOT_CONNECTED;
    if (!waitReadable(socket.get(), timeoutMs)) return ERROR_SERVICE_REQUEST_TIMEOUT;
    auto reply = receiveMessage(socket.get());
    ControlReply decoded{};
    // The reply must be exactly one ControlReply.
    if (!reply || reply->size() != sizeof decoded) return ERROR_PIPE_NOT_CONNECTED;
    std::memcpy(&decoded, reply->data(), sizeof decoded);
    if (decoded.magic != kControlMagic) return ERROR_PIPE_NOT_CONNECTED;
    // The status is copied whatever result the handler returned.
    status = decoded.status;
    return decoded.result;
}

}  // namespace win::svc
