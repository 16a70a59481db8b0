#include "agent_listener.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "message_budget.h"
#include "spare_descriptor.h"
#include "stream_connections.h"
#include "wire_numbers.h"

namespace snmpsvc {
namespace {

using Receive = int (*)(netsnmp_transport*, void*, int, void**, int*);
using Close = int (*)(netsnmp_transport*);
using Accept = int (*)(netsnmp_transport*);

struct TransportCalls {
    Receive receive;
    Close close;
    Accept accept;  // null for a transport without connections
};

// Net-SNMP's calls of the listening transports, by transport domain: a connection accepted on a stream
// transport is a copy of the listening one and calls through the same functions.
std::map<const oid*, TransportCalls>& NetSnmpCalls() {
    static std::map<const oid*, TransportCalls> calls;
    return calls;
}

std::optional<NumbersOutOfRange>& LastMessageNumbersOutOfRange() {
    static std::optional<NumbersOutOfRange> numbers;
    return numbers;
}

// Who may hold a connection on a stream transport: a peer the access policy admits, within the cap of
// connections kept; and the spare descriptor for a connection that cannot be accepted.
struct StreamAdmission {
    explicit StreamAdmission(const AccessPolicy& policy) : policy(policy) {}

    const AccessPolicy& policy;
    StreamConnections kept;
    SpareDescriptor spare;
};

std::optional<StreamAdmission>& Admission() {
    static std::optional<StreamAdmission> admission;
    return admission;
}

// The octets so far of the message in progress on each connection of a stream transport.
std::map<const netsnmp_transport*, std::vector<u_char>>& PartialMessages() {
    static std::map<const netsnmp_transport*, std::vector<u_char>> messages;
    return messages;
}

// What the messages in progress on all connections hold together.
MessageBudget& InProgressBudget() {
    static MessageBudget budget(kInProgressBudget);
    return budget;
}

// The most octets a long-form BER length may take: Net-SNMP's parser (asn_parse_length) reads a length into a
// long.
constexpr size_t kMostLengthOctets = sizeof(long);

// What the first octets of a message on a stream tell of it: that they are too few to tell, its head (the tag and
// length octets) and contents when it is served or refused as longer than the largest message served, or why it
// is refused otherwise.
struct MessageHead {
    enum Verdict { Incomplete, Served, Refused } verdict;
    size_t head = 0;
    uint64_t contents = 0;
    const char* fault = nullptr;  // refused for another fault than its length

    // The whole message's octets, of a served one only (no more than kLargestMessage).
    size_t Length() const { return head + static_cast<size_t>(contents); }
};

// A message is a SEQUENCE whose BER length is in the short form or in the long form of up to kMostLengthOctets
// octets, leading zero octets included, as Net-SNMP's parser takes it, and which is no longer than the largest
// message served: it is judged by the value of its length, whatever the form. Net-SNMP's own check of a stream
// message (asn_check_packet) reads every length served to the same value; a longer one it may cut to an int
// (2^32 + 33 in five octets is 40 to it).
MessageHead ReadHead(const u_char* octets, size_t count) {
    if (count == 0) return {MessageHead::Incomplete};
    if (octets[0] != (ASN_SEQUENCE | ASN_CONSTRUCTOR)) return {MessageHead::Refused, 0, 0, "it is no SEQUENCE"};
    if (count < 2) return {MessageHead::Incomplete};
    uint64_t contents = octets[1];
    size_t lengthOctets = 0;
    if (contents & ASN_LONG_LEN) {
        lengthOctets = contents & ~ASN_LONG_LEN;
        if (lengthOctets == 0) return {MessageHead::Refused, 0, 0, "its length is indefinite"};
        if (lengthOctets > kMostLengthOctets)
            return {MessageHead::Refused, 0, 0, "its length takes more octets than Net-SNMP reads"};
        if (count < 2 + lengthOctets) return {MessageHead::Incomplete};
        contents = 0;
        for (size_t i = 0; i < lengthOctets; ++i) contents = (contents << 8) | octets[2 + i];
    }
    MessageHead head{MessageHead::Served, 2 + lengthOctets, contents};
    if (contents > kLargestMessage - head.head) head.verdict = MessageHead::Refused;
    return head;
}

// Logs why a connection is ended.
void LogRefusal(const MessageHead& head) {
    if (head.fault)
        snmp_log(LOG_WARNING, "a message on a stream connection cannot be read: %s; the connection is ended\n",
                 head.fault);
    else
        snmp_log(LOG_WARNING,
                 "a message on a stream connection is longer than the %zu octets served (%zu octets of tag and "
                 "length, then %llu); the connection is ended\n",
                 kLargestMessage, head.head, static_cast<unsigned long long>(head.contents));
}

// The head of the message in progress on a connection, whose first octets are `partial`, followed by the
// `count` octets waiting on the connection.
MessageHead HeadInProgress(const std::vector<u_char>& partial, const u_char* waiting, size_t count) {
    u_char head[2 + kMostLengthOctets];  // a SEQUENCE's tag, its length's first octet and the rest of its length
    size_t known = std::min(partial.size(), sizeof(head));
    std::copy_n(partial.begin(), known, head);
    size_t added = std::min(count, sizeof(head) - known);
    std::copy_n(waiting, added, head + known);
    return ReadHead(head, known + added);
}

// The room the copy of a message in progress takes with `octets` of it: the whole message once its length is
// known, the octets so far before.
size_t CopyRoom(const MessageHead& head, size_t octets) {
    return head.verdict == MessageHead::Served ? head.Length() : octets;
}

// Adds a read's octets to the connection's message in progress; the numbers of the message when they complete
// it. The octets of a whole message are let go.
std::optional<NumbersOutOfRange> TakeStreamOctets(std::vector<u_char>& partial, const u_char* read, size_t count) {
    MessageHead head = HeadInProgress(partial, read, count);
    partial.reserve(CopyRoom(head, partial.size() + count));
    partial.insert(partial.end(), read, read + count);
    if (head.verdict != MessageHead::Served) return std::nullopt;
    size_t length = head.Length();
    if (partial.size() < length) return std::nullopt;
    auto numbers = FindNumbersOutOfRange(partial.data(), length);
    if (partial.size() == length)
        std::vector<u_char>().swap(partial);
    else
        partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(length));
    return numbers;
}

// Whether the messages in progress may hold what the connection on `sock` will hold after a read of `take` more
// octets of its message, of which it has `before`: nothing when the read completes the message; otherwise the
// copy of the message, and Net-SNMP's buffer of the connection, which holds the octets before the read and the
// `room` it offered the read (it frees the buffer once the message is whole or the connection ends, and does not
// shrink it meanwhile). Recorded when they may.
bool WithinBudget(int sock, const MessageHead& head, size_t before, size_t take, size_t room) {
    const size_t after = before + take;
    if (head.verdict == MessageHead::Served && after == head.Length()) return true;
    return InProgressBudget().Hold(sock, CopyRoom(head, after) + before + room);
}

// A datagram is one message. A read of a stream connection ends where the message in progress does (the octets
// after it stay waiting on the socket), so that Net-SNMP answers that message before it reads the next one. A
// message that is refused ends its connection before any more of it is read, so that neither its copy here
// nor Net-SNMP's buffer of the connection holds more than the largest message served; so does a read that
// leaves its message in progress when the messages in progress cannot hold it within their budget. A read that
// finds nothing waiting leaves the end or the error to Net-SNMP and takes one octet at most.
int ReceiveAndLook(netsnmp_transport* transport, void* buffer, int size, void** opaque, int* opaqueLength) {
    Receive receive = NetSnmpCalls().at(transport->domain).receive;
    auto* octets = static_cast<u_char*>(buffer);
    auto& numbers = LastMessageNumbersOutOfRange();
    if (!(transport->flags & NETSNMP_TRANSPORT_FLAG_STREAM)) {
        int length = receive(transport, buffer, size, opaque, opaqueLength);
        numbers = length > 0 ? FindNumbersOutOfRange(octets, static_cast<size_t>(length)) : std::nullopt;
        return length;
    }
    std::vector<u_char>& partial = PartialMessages()[transport];
    ssize_t waiting = recv(transport->sock, buffer, static_cast<size_t>(size), MSG_PEEK | MSG_DONTWAIT);
    size_t take = size > 0 ? 1 : 0;
    if (waiting > 0) {
        take = static_cast<size_t>(waiting);
        MessageHead head = HeadInProgress(partial, octets, take);
        if (head.verdict == MessageHead::Refused) {
            LogRefusal(head);
            numbers = std::nullopt;
            return -1;  // Net-SNMP closes the connection and lets go of what it holds of it
        }
        if (head.verdict == MessageHead::Served)
            take = std::min(take, head.Length() - partial.size());
        if (!WithinBudget(transport->sock, head, partial.size(), take, static_cast<size_t>(size))) {
            DEBUGMSGTL(("snmpsvc:stream", "the messages in progress hold their budget of %zu octets: the "
                        "connection on socket %d, whose message is still coming, is ended\n",
                        kInProgressBudget, transport->sock));
            numbers = std::nullopt;
            return -1;
        }
    }
    int length = receive(transport, buffer, static_cast<int>(take), opaque, opaqueLength);
    numbers = length > 0 ? TakeStreamOctets(partial, octets, static_cast<size_t>(length)) : std::nullopt;
    if (length > 0) {
        if (partial.empty()) InProgressBudget().Release(transport->sock);
        Admission()->kept.Heard(transport->sock);
    }
    return length;
}

int CloseAndForget(netsnmp_transport* transport) {
    PartialMessages().erase(transport);
    InProgressBudget().Release(transport->sock);
    Admission()->kept.Forget(transport->sock);
    return NetSnmpCalls().at(transport->domain).close(transport);
}

bool Admitted(int sock) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    return getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
           Admission()->policy.Admits(reinterpret_cast<const sockaddr*>(&peer));
}

// The limit of the process's open descriptors, as it is now: another process may change it while the host runs.
rlim_t OpenFilesLimit() {
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// Whether an accept failed for want of descriptors or memory, leaving its connection waiting.
bool OutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A connection from a peer the access policy does not admit is closed as soon as it is accepted, as nothing it
// sends can be served; any other is kept within the cap. One that cannot be accepted for want of resources is
// accepted on the spare descriptor and closed, so that its listening socket does not stay readable.
int AcceptAndAdmit(netsnmp_transport* listener) {
    StreamAdmission& admission = *Admission();
    int sock = NetSnmpCalls().at(listener->domain).accept(listener);
    if (sock < 0) {
        int error = errno;
        if (OutOfResources(error) && admission.spare.CloseWaitingConnection(listener->sock))
            snmp_log(LOG_WARNING, "a stream connection cannot be accepted (%s); it is closed\n", std::strerror(error));
        errno = error;  // for Net-SNMP's report of the failed accept
        return sock;
    }
    if (!Admitted(sock)) {
        DEBUGMSGTL(("snmpsvc:stream", "a connection from a peer that is no permitted manager is closed\n"));
        close(sock);
        return -1;
    }
    admission.kept.Keep(sock, StreamConnections::CapUnder(OpenFilesLimit()));
    return sock;
}

}  // namespace

bool ListenOn(const std::string& addresses, const AccessPolicy& policy) {
    Admission().emplace(policy);
    for (std::string_view rest = addresses; !rest.empty();) {
        size_t comma = rest.find(',');
        std::string address(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        netsnmp_transport* transport = netsnmp_transport_open_server("snmp", address.c_str());
        if (!transport) return false;
        NetSnmpCalls().emplace(transport->domain,
                               TransportCalls{transport->f_recv, transport->f_close, transport->f_accept});
        transport->f_recv = ReceiveAndLook;
        transport->f_close = CloseAndForget;
        if (transport->f_accept) transport->f_accept = AcceptAndAdmit;
        if (netsnmp_register_agent_nsap(transport) <= 0) return false;
    }
    return true;
}

bool ArrivedOutOfRange(const netsnmp_pdu& request, int position) {
    const auto& numbers = LastMessageNumbersOutOfRange();
    return numbers && numbers->requestId == request.reqid &&
           std::find(numbers->positions.begin(), numbers->positions.end(), position) != numbers->positions.end();
}

}  // namespace snmpsvc
