#include "agent_address.h"

#include <netdb.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace snmpsvc {
namespace {

bool IsPort(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The host part of one transport specification; empty when it names a port only or an IPv6 transport.
std::string HostOf(std::string_view transport) {
    for (std::string_view prefix : {"udp:", "tcp:"}) {
        if (transport.size() > prefix.size() && strncasecmp(transport.data(), prefix.data(), prefix.size()) == 0) {
            transport.remove_prefix(prefix.size());
            break;
        }
    }
    if (transport.find(':') != transport.rfind(':')) return {};  // udp6:, tcp6: or a bare IPv6 address
    size_t colon = transport.find(':');
    if (colon != std::string_view::npos) transport = transport.substr(0, colon);
    return IsPort(transport) ? std::string() : std::string(transport);
}

std::optional<in_addr_t> ResolveIpv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    in_addr_t address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

}  // namespace

in_addr_t AgentAddressFor(const std::string& listenAddress) {
    std::string host = HostOf(std::string_view(listenAddress).substr(0, listenAddress.find(',')));
    std::optional<in_addr_t> address = host.empty() ? std::nullopt : ResolveIpv4(host);
    if (address && *address != htonl(INADDR_ANY)) return *address;
    return get_myaddr();
}

}  // namespace snmpsvc
