#include "agent_listener.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "wire_numbers.h"

namespace snmpsvc {
namespace {

using Receive = int (*)(netsnmp_transport*, void*, int, void**, int*);

// Net-SNMP's receive of the listening transports, by transport domain: a connection accepted on a stream
// transport is a copy of the listening one and receives through the same function.
std::map<const oid*, Receive>& Receivers() {
    static std::map<const oid*, Receive> receivers;
    return receivers;
}

std::optional<NumbersOutOfRange>& LastMessageNumbersOutOfRange() {
    static std::optional<NumbersOutOfRange> numbers;
    return numbers;
}

int ReceiveAndLook(netsnmp_transport* transport, void* buffer, int size, void** opaque, int* opaqueLength) {
    int length = Receivers().at(transport->domain)(transport, buffer, size, opaque, opaqueLength);
    LastMessageNumbersOutOfRange() =
        length > 0 ? FindNumbersOutOfRange(static_cast<const u_char*>(buffer), static_cast<size_t>(length))
                   : std::nullopt;
    return length;
}

}  // namespace

bool ListenOn(const std::string& addresses) {
    for (std::string_view rest = addresses; !rest.empty();) {
        size_t comma = rest.find(',');
        std::string address(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        netsnmp_transport* transport = netsnmp_transport_open_server("snmp", address.c_str());
        if (!transport) return false;
        Receivers().emplace(transport->domain, transport->f_recv);
        transport->f_recv = ReceiveAndLook;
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
