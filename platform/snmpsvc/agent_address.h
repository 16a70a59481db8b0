// The agent-addr of the SNMPv1 traps: the IPv4 address the service listens on.
#pragma once

#include <netinet/in.h>

#include <string>

namespace snmpsvc {

// The IPv4 address of the first transport of a Net-SNMP listening address ("udp:127.0.0.1:161",
// "10.0.0.1", "udp:161", ...); the machine's primary IPv4 address when it names all addresses, a port
// only, or no IPv4 address. In network byte order.
in_addr_t AgentAddressFor(const std::string& listenAddress);

}  // namespace snmpsvc
