#include "agent_listener.h"

#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "wire_numbers.h"

namespace snmpsvc {
namespace {

using Receive = int (*)(netsnmp_transport*, void*, int, void**, int*);
using Close = int (*)(netsnmp_transport*);

struct TransportCalls {
    Receive receive;
    Close close;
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

// The octets so far of the message in progress on each connection of a stream transport.
std::map<const netsnmp_transport*, std::vector<u_char>>& PartialMessages() {
    static std::map<const netsnmp_transport*, std::vector<u_char>> messages;
    return messages;
}

// The length of a message from its first octets, as Net-SNMP reads it off a stream; 0 while they do not tell it,
// -1 for octets that start no message.
int MessageLength(const u_char* octets, size_t count) { return asn_check_packet(const_cast<u_char*>(octets), count); }

// How many of the `count` octets waiting on a connection a read takes to end at the end of the message in
// progress, whose first octets are `partial`: all of them when they do not complete it.
size_t OctetsToMessageEnd(const std::vector<u_char>& partial, const u_char* waiting, size_t count) {
    u_char header[8];  // a SEQUENCE's tag and its length of up to 6 octets
    size_t known = std::min(partial.size(), sizeof(header));
    std::copy_n(partial.begin(), known, header);
    size_t added = std::min(count, sizeof(header) - known);
    std::copy_n(waiting, added, header + known);
    int length = MessageLength(header, known + added);
    if (length <= 0 || static_cast<size_t>(length) < partial.size()) return count;
    return std::min(count, static_cast<size_t>(length) - partial.size());
}

// Adds a read's octets to the connection's message in progress; the numbers of the message when they complete it.
std::optional<NumbersOutOfRange> TakeStreamOctets(std::vector<u_char>& partial, const u_char* read, size_t count) {
    partial.insert(partial.end(), read, read + count);
    int length = MessageLength(partial.data(), partial.size());
    if (length <= 0 || partial.size() < static_cast<size_t>(length)) return std::nullopt;
    auto numbers = FindNumbersOutOfRange(partial.data(), static_cast<size_t>(length));
    partial.erase(partial.begin(), partial.begin() + length);
    return numbers;
}

// A datagram is one message. A read of a stream connection ends where the message in progress does (the octets
// after it stay waiting on the socket), so that Net-SNMP answers that message before it reads the next one.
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
    if (waiting > 0) size = static_cast<int>(OctetsToMessageEnd(partial, octets, static_cast<size_t>(waiting)));
    int length = receive(transport, buffer, size, opaque, opaqueLength);
    numbers = length > 0 ? TakeStreamOctets(partial, octets, static_cast<size_t>(length)) : std::nullopt;
    return length;
}

int CloseAndForget(netsnmp_transport* transport) {
    PartialMessages().erase(transport);
    return NetSnmpCalls().at(transport->domain).close(transport);
}

}  // namespace

bool ListenOn(const std::string& addresses) {
    for (std::string_view rest = addresses; !rest.empty();) {
        size_t comma = rest.find(',');
        std::string address(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        netsnmp_transport* transport = netsnmp_transport_open_server("snmp", address.c_str());
        if (!transport) return false;
        NetSnmpCalls().emplace(transport->domain, TransportCalls{transport->f_recv, transport->f_close});
        transport->f_recv = ReceiveAndLook;
        transport->f_close = CloseAndForget;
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
