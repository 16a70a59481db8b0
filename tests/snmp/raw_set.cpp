/*
 * Builds SNMP v1/v2c GET and SET messages by hand in BER, sends them to a local agent and parses
 * the error status and index out of its GetResponse. Encoding nests Element calls from the
 * varbinds outward, and decoding walks the answer with Reader, which returns each element's
 * contents as a new Reader over that range. Over a datagram one answer is read per request. Over a
 * stream, octets gather in a buffer and TakeAnswers cuts whole messages off its front. For
 * SendRawSetsOverTcp each piece is written only once the far end has read the one before, judged
 * from the kernel's TCP table.
 */
#include "raw_set.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace snmptest {
namespace {

using Octets = std::vector<uint8_t>;

// BER universal tags for the value types and the SEQUENCE wrapper; the PDU tags below are
// context-specific constructed tags.
constexpr uint8_t kInteger = 0x02, kOctetString = 0x04, kNull = 0x05, kObjectIdentifier = 0x06, kSequence = 0x30;
constexpr uint8_t kGetRequest = 0xA0, kGetResponse = 0xA2, kSetRequest = 0xA3;
// Every request carries this id, and ReadAnswer drops any GetResponse that does not echo it, so
// answers from different requests on one stream cannot be told apart by id.
constexpr long kRequestId = 0x5E7;

// Encodes tag, definite length and contents. Short form for under 128 octets, else 0x80 | count
// followed by big-endian length octets: 300 contents give 0x82 0x01 0x2C, 5 give 0x05.
Octets Element(uint8_t tag, const Octets& contents) {
    Octets length;
    // The empty() test makes the loop run once for empty contents, so the length is a single 0x00
    // octet.
    for (size_t left = contents.size(); left > 0 || length.empty(); left >>= 8)
        length.insert(length.begin(), static_cast<uint8_t>(left & 0xFF));
    if (contents.size() >= 0x80) length.insert(length.begin(), static_cast<uint8_t>(0x80 | length.size()));
    Octets element{tag};
    element.insert(element.end(), length.begin(), length.end());
    element.insert(element.end(), contents.begin(), contents.end());
    return element;
}

Octets Joined(std::initializer_list<Octets> parts) {
    Octets joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Minimal two's-complement contents: octets are prepended until the rest is pure sign extension of
// the leading octet's top bit. For 128 the first pass gives 0x80 with value 0, but the top bit is
// set, so 0x00 is added: 0x00 0x80. For -1 the arithmetic shift keeps -1 and 0xFF alone suffices.
Octets Integer(long value) {
    Octets contents;
    do {
        contents.insert(contents.begin(), static_cast<uint8_t>(value & 0xFF));
        value >>= 8;
    } while (!((value == 0 && !(contents.front() & 0x80)) || (value == -1 && (contents.front() & 0x80))));
    return Element(kInteger, contents);
}

// Splits the dotted name (a leading dot is allowed) into arcs and folds the first two into one
// subidentifier, so .1.3 becomes 43.
Octets ObjectIdentifier(const std::string& dotted) {
    std::vector<unsigned long> arcs;
    std::istringstream in(dotted.substr(dotted.front() == '.' ? 1 : 0));
    for (std::string arc; std::getline(in, arc, '.');) arcs.push_back(std::stoul(arc));
    arcs[1] += 40 * arcs[0];
    Octets contents;
    // Each arc goes out base 128, high bit set on every octet but the last: 99999 is 6*16384 +
    // 13*128 + 31, written 0x86 0x8D 0x1F.
    for (size_t i = 1; i < arcs.size(); ++i) {
        Octets arc{static_cast<uint8_t>(arcs[i] & 0x7F)};
        for (unsigned long rest = arcs[i] >> 7; rest > 0; rest >>= 7)
            arc.insert(arc.begin(), static_cast<uint8_t>(0x80 | (rest & 0x7F)));
        contents.insert(contents.end(), arc.begin(), arc.end());
    }
    return Element(kObjectIdentifier, contents);
}

// Wraps each varbind as SEQUENCE {name, value} with the value's octets copied verbatim, then
// builds the PDU with error status and index 0. The outer SEQUENCE holds the version (0 for "1", 1
// for anything else), the community and the PDU.
Octets RequestMessage(uint8_t pduTag, const std::string& version, const std::string& community,
                      const std::vector<RawVarBind>& varbinds) {
    Octets list;
    for (const auto& varbind : varbinds) {
        Octets encoded = Element(kSequence, Joined({ObjectIdentifier(varbind.name), varbind.value}));
        list.insert(list.end(), encoded.begin(), encoded.end());
    }
    Octets pdu = Element(pduTag, Joined({Integer(kRequestId), Integer(0), Integer(0), Element(kSequence, list)}));
    return Element(kSequence, Joined({Integer(version == "1" ? 0 : 1),
                                      Element(kOctetString, Octets(community.begin(), community.end())), pdu}));
}

}  // namespace

Octets RawSetMessage(const std::string& version, const std::string& community,
                     const std::vector<RawVarBind>& varbinds) {
    return RequestMessage(kSetRequest, version, community, varbinds);
}

Octets RawGetMessage(const std::string& version, const std::string& community, const std::vector<std::string>& names) {
    std::vector<RawVarBind> varbinds;
    // Each GET varbind carries NULL with zero length as its value.
    for (const auto& name : names) varbinds.push_back({name, {kNull, 0}});
    return RequestMessage(kGetRequest, version, community, varbinds);
}

namespace {

// The elements of a message in turn.
class Reader {
public:
    Reader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}

    const uint8_t* At() const { return at_; }

    // The contents of the next element when it has the tag.
    std::optional<Reader> Next(uint8_t tag) {
        // Needs at least a tag and a length octet. On any failure at_ is left where it was, so a
        // caller can tell nothing was consumed.
        if (end_ - at_ < 2 || at_[0] != tag) return std::nullopt;
        const uint8_t* contents = at_ + 2;
        size_t length = at_[1];
        // Long-form length: the low seven bits count the length octets that follow. More than fit
        // in size_t are refused so the shifts below cannot lose high octets.
        if (length & 0x80) {
            size_t octets = length & 0x7F;
            if (octets > sizeof(size_t) || static_cast<size_t>(end_ - contents) < octets) return std::nullopt;
            length = 0;
            for (size_t i = 0; i < octets; ++i) length = (length << 8) | *contents++;
        }
        // An element running past the end is incomplete; TakeAnswers relies on this to leave a
        // partly received message in its buffer.
        if (static_cast<size_t>(end_ - contents) < length) return std::nullopt;
        at_ = contents + length;
        return Reader(contents, at_);
    }

    // Sign-extends from the first octet's top bit before shifting the rest in: 0xFF 0xEC starts
    // from -1 and gives -20. Empty contents are refused.
    std::optional<long> NextInteger() {
        auto contents = Next(kInteger);
        if (!contents || contents->at_ == contents->end_) return std::nullopt;
        long value = (*contents->at_ & 0x80) ? -1 : 0;
        for (const uint8_t* octet = contents->at_; octet < contents->end_; ++octet) value = (value << 8) | *octet;
        return value;
    }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

std::optional<RawAnswer> ReadAnswer(const Octets& message) {
    Reader whole(message.data(), message.data() + message.size());
    auto body = whole.Next(kSequence);
    // Skips the version and the community without checking their values; only their tags must
    // match.
    if (!body || !body->NextInteger() || !body->Next(kOctetString)) return std::nullopt;
    auto pdu = body->Next(kGetResponse);
    // A missing id compares unequal to kRequestId as well, so both cases are rejected.
    if (!pdu || pdu->NextInteger() != kRequestId) return std::nullopt;
    auto status = pdu->NextInteger();
    auto index = pdu->NextInteger();
    if (!status || !index) return std::nullopt;
    // The answer keeps the whole message octets so tests can compare answers over different
    // transports.
    return RawAnswer{*status, *index, message};
}

// Moves the answers that came whole on a stream out of its octets, keeping the start of the next.
void TakeAnswers(Octets& stream, std::vector<RawAnswer>& answers) {
    Reader reader(stream.data(), stream.data() + stream.size());
    const uint8_t* start = reader.At();
    // Next fails once the rest is not a whole SEQUENCE, leaving start at the first incomplete
    // message. Whole messages that do not parse as answers are still consumed and dropped.
    while (reader.Next(kSequence)) {
        if (auto answer = ReadAnswer(Octets(start, reader.At()))) answers.push_back(*answer);
        start = reader.At();
    }
    stream.erase(stream.begin(), stream.begin() + (start - stream.data()));
}

// Reads answers off a stream connection until `expected` came, the connection ended (`ended` then says whether
// its far end closed or reset it) or timeoutSeconds passed without an octet.
std::vector<RawAnswer> ReadAnswers(int fd, size_t expected, int timeoutSeconds, bool& ended) {
    std::vector<RawAnswer> answers;
    Octets stream;
    uint8_t buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    // The poll timeout restarts after every read, so the limit is on silence, not on the whole
    // exchange; poll returning 0 ends the loop without setting ended.
    while (answers.size() < expected && poll(&ready, 1, timeoutSeconds * 1000) == 1) {
        ssize_t received = recv(fd, buffer, sizeof(buffer), 0);
        if (received <= 0) {
            // A zero return is an orderly close by the peer; errno is read only when recv failed.
            ended = received == 0 || errno == ECONNRESET;
            break;
        }
        stream.insert(stream.end(), buffer, buffer + received);
        TakeAnswers(stream, answers);
    }
    return answers;
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool WriteAll(int fd, const uint8_t* octets, size_t count) {
    // A single send that must take every octet at once; MSG_NOSIGNAL turns a closed peer into
    // EPIPE instead of SIGPIPE.
    return send(fd, octets, count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
}

// "0100007F:1F90": an address as the kernel's TCP table writes it.
std::string TableAddress(const sockaddr_in& address) {
    char text[16];
    // s_addr is printed as the host reads the network-order word, matching the table's form shown
    // above; only the port is converted with ntohs.
    std::snprintf(text, sizeof(text), "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
    return text;
}

// The octets the far end of a TCP connection on loopback has received and not yet read; nullopt when the
// kernel's table does not show the connection.
std::optional<unsigned long> UnreadAtFarEnd(int fd) {
    sockaddr_in near{}, far{};
    socklen_t length = sizeof(near);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&near), &length) != 0) return std::nullopt;
    length = sizeof(far);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&far), &length) != 0) return std::nullopt;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        // Columns are slot, local address, remote address, state and "tx_queue:rx_queue" in hex.
        // On loopback the far end's socket has our peer as its local address.
        fields >> slot >> local >> remote >> state >> queues;
        if (local == TableAddress(far) && remote == TableAddress(near))
            return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
}

// Waits until everything written on the connection has reached the far end and been read there.
bool WaitUntilRead(int fd, int timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int unsent = 0;
        // Reads how many octets are still queued on the near side; only with that at zero and
        // nothing unread at the far end has the service taken everything.
        if (ioctl(fd, TIOCOUTQ, &unsent) != 0) return false;
        if (unsent == 0 && UnreadAtFarEnd(fd) == 0ul) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

std::optional<RawAnswer> SendRawMessage(int port, const Octets& message, int timeoutSeconds) {
    // A connected UDP socket makes recv take only datagrams from the agent's address and port.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in agent = Loopback(port);
    Octets answer(65536);
    ssize_t received = -1;
    pollfd ready{fd, POLLIN, 0};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&agent), sizeof(agent)) == 0 &&
        send(fd, message.data(), message.size(), 0) == static_cast<ssize_t>(message.size()) &&
        poll(&ready, 1, timeoutSeconds * 1000) == 1)
        received = recv(fd, answer.data(), answer.size(), 0);
    close(fd);
    // received stays -1 when socket setup, the send or the poll failed, and is 0 or less on a recv
    // error, so each case yields nullopt.
    if (received <= 0) return std::nullopt;
    answer.resize(static_cast<size_t>(received));
    return ReadAnswer(answer);
}

std::optional<RawAnswer> SendRawSet(int port, const std::string& version, const std::string& community,
                                    const std::vector<RawVarBind>& varbinds, int timeoutSeconds) {
    return SendRawMessage(port, RawSetMessage(version, community, varbinds), timeoutSeconds);
}

std::vector<RawAnswer> SendRawSetsOverTcp(int port, const std::string& version, const std::string& community,
                                          const std::vector<std::vector<RawVarBind>>& requests,
                                          const std::vector<size_t>& cuts, int timeoutSeconds) {
    // All messages are concatenated first so that cuts index into one continuous stream.
    Octets written;
    for (const auto& varbinds : requests) {
        Octets message = RawSetMessage(version, community, varbinds);
        written.insert(written.end(), message.begin(), message.end());
    }
    std::vector<RawAnswer> answers;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return answers;
    sockaddr_in agent = Loopback(port);
    bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&agent), sizeof(agent)) == 0;
    size_t from = 0;
    // Cuts must be ascending offsets into written: {1, 30} writes octet 0, waits until it is read,
    // writes octets 1 to 29, waits, then writes the rest. Once a step fails, sent stays false and
    // nothing more is written.
    for (size_t cut : cuts) {
        sent = sent && WriteAll(fd, written.data() + from, cut - from) && WaitUntilRead(fd, timeoutSeconds);
        from = cut;
    }
    bool ended = false;
    if (sent && WriteAll(fd, written.data() + from, written.size() - from))
        answers = ReadAnswers(fd, requests.size(), timeoutSeconds, ended);
    close(fd);
    return answers;
}

StreamPeer::StreamPeer(const std::string& address, int timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {
    size_t colon = address.find(':');
    // Splits at the first colon into the transport name and the rest.
    const std::string domain = address.substr(0, colon), rest = address.substr(colon + 1);
    sockaddr_storage peer{};
    socklen_t length = 0;
    if (domain == "unix") {
        auto& local = reinterpret_cast<sockaddr_un&>(peer);
        // Keeps room for the terminating NUL, which the memcpy below copies with the path.
        if (rest.size() >= sizeof(local.sun_path)) return;
        local.sun_family = AF_UNIX;
        std::memcpy(local.sun_path, rest.c_str(), rest.size() + 1);
        length = sizeof(local);
    } else {
        // The port follows the last colon, since an IPv6 host contains colons of its own; for tcp6
        // the surrounding brackets are stripped: "[::1]" yields "::1".
        size_t portColon = rest.rfind(':');
        std::string host = rest.substr(0, portColon);
        auto port = htons(static_cast<uint16_t>(std::stoi(rest.substr(portColon + 1))));
        if (domain == "tcp6" && host.size() > 2) {
            auto& inet6 = reinterpret_cast<sockaddr_in6&>(peer);
            inet6.sin6_family = AF_INET6;
            inet6.sin6_port = port;
            if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &inet6.sin6_addr) != 1) return;
            length = sizeof(inet6);
        } else if (domain == "tcp") {
            auto& inet = reinterpret_cast<sockaddr_in&>(peer);
            inet.sin_family = AF_INET;
            inet.sin_port = port;
            if (inet_pton(AF_INET, host.c_str(), &inet.sin_addr) != 1) return;
            length = sizeof(inet);
        } else {
            return;
        }
    }
    fd_ = socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Bounds each blocking send by timeoutSeconds. Any failure here closes the socket and leaves
    // fd_ at -1, so Connected() reports false.
    timeval timeout{timeoutSeconds, 0};
    if (setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0 ||
        connect(fd_, reinterpret_cast<const sockaddr*>(&peer), length) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

StreamPeer::~StreamPeer() {
    if (fd_ >= 0) close(fd_);
}

// Counts every octet accepted, including partial sends, so a test can see how far a write got
// before the service ended the connection.
size_t StreamPeer::Write(const Octets& octets, size_t filler) {
    size_t written = 0;
    auto writeAll = [&](const uint8_t* at, size_t count) {
        while (count > 0) {
            ssize_t sent = send(fd_, at, count, MSG_NOSIGNAL);
            if (sent < 0) {
                // ended_ only ever turns true; other errors, such as a send timeout, leave it as
                // it was.
                ended_ = ended_ || errno == EPIPE || errno == ECONNRESET;
                return false;
            }
            written += static_cast<size_t>(sent);
            at += sent;
            count -= static_cast<size_t>(sent);
        }
        return true;
    };
    if (!Connected() || !writeAll(octets.data(), octets.size())) return written;
    // Filler goes out from one zero buffer of at most 1 MiB: filler of 64 MiB takes 64 chunks. A
    // filler of 0 never enters the loop.
    const Octets zeros(std::min<size_t>(filler, size_t{1} << 20));
    for (size_t left = filler; left > 0;) {
        size_t chunk = std::min(left, zeros.size());
        if (!writeAll(zeros.data(), chunk)) break;
        left -= chunk;
    }
    return written;
}

std::vector<RawAnswer> StreamPeer::Answers(size_t expected) {
    if (!Connected()) return {};
    bool ended = false;
    auto answers = ReadAnswers(fd_, expected, timeoutSeconds_, ended);
    // Combined with ended_ so an end seen by an earlier Write is not forgotten.
    ended_ = ended_ || ended;
    return answers;
}

}  // namespace snmptest
