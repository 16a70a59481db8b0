#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "agent_address.h"

namespace snmpsvc {
namespace {

in_addr_t Ipv4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

TEST(AgentAddress, IsTheListeningIpv4AddressOrTheMachinesPrimaryOne) {
    const in_addr_t primary = get_myaddr();
    struct Case {
        const char* listen;
        in_addr_t expected;
    } cases[] = {
        {"udp:127.0.0.1:1161", Ipv4("127.0.0.1")},
        {"UDP:127.0.0.2", Ipv4("127.0.0.2")},
        {"127.0.0.3:161", Ipv4("127.0.0.3")},
        {"tcp:127.0.0.4:161", Ipv4("127.0.0.4")},
        {"udp:127.0.0.5:161,udp:127.0.0.6:161", Ipv4("127.0.0.5")},  // the first transport
        {"udp:161", primary},                                        // a port only: every address
        {"161", primary},
        {"udp:0.0.0.0:161", primary},
        {"udp6:[::1]:161", primary},                                 // no IPv4 address
    };
    for (const auto& c : cases) EXPECT_EQ(AgentAddressFor(c.listen), c.expected) << c.listen;
}

}  // namespace
}  // namespace snmpsvc
