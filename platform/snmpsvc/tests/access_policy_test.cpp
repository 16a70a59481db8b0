#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "access_policy.h"
#include "varbind_bridge.h"

namespace snmpsvc {
namespace {

sockaddr_storage Address(const char* text) {
    sockaddr_storage address{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1) {
        address.ss_family = AF_INET;
    } else {
        inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
        address.ss_family = AF_INET6;
    }
    return address;
}

TEST(AccessPolicy, CommunitiesRightsVersionsAndManagers) {
    HostConfig config;
    config.communities = {{"none", SNMP_ACCESS_NONE},         {"notify", SNMP_ACCESS_NOTIFY},
                          {"public", SNMP_ACCESS_READ_ONLY},  {"private", SNMP_ACCESS_READ_WRITE},
                          {"create", SNMP_ACCESS_READ_CREATE}};
    AccessPolicy loopbackOnly(config);
    struct Case {
        long version;
        const char* community;
        bool write;
        const char* from;
        bool allowed;
    } cases[] = {
        {SNMP_VERSION_2c, "public", false, "127.0.0.1", true},
        {SNMP_VERSION_1, "public", false, "::1", true},
        {SNMP_VERSION_2c, "public", true, "127.0.0.1", false},
        {SNMP_VERSION_2c, "private", true, "127.0.0.1", true},
        {SNMP_VERSION_1, "create", true, "127.0.0.1", true},
        {SNMP_VERSION_2c, "none", false, "127.0.0.1", false},
        {SNMP_VERSION_2c, "notify", false, "127.0.0.1", false},
        {SNMP_VERSION_2c, "Public", false, "127.0.0.1", false},
        {SNMP_VERSION_2c, "", false, "127.0.0.1", false},
        {SNMP_VERSION_3, "public", false, "127.0.0.1", false},
        {SNMP_VERSION_2c, "public", false, "127.0.0.2", false},
        {SNMP_VERSION_2c, "public", false, "10.1.2.3", false},
    };
    for (const auto& c : cases) {
        sockaddr_storage from = Address(c.from);
        EXPECT_EQ(loopbackOnly.Allows(c.version, c.community, c.write, reinterpret_cast<sockaddr*>(&from)), c.allowed)
            << c.community << " from " << c.from << (c.write ? " write" : " read");
    }

    config.permittedManagers = {"10.1.2.3"};
    AccessPolicy listed(config);
    sockaddr_storage manager = Address("10.1.2.3"), loopback = Address("127.0.0.1");
    EXPECT_TRUE(listed.Allows(SNMP_VERSION_2c, "public", false, reinterpret_cast<sockaddr*>(&manager)));
    EXPECT_FALSE(listed.Allows(SNMP_VERSION_2c, "public", false, reinterpret_cast<sockaddr*>(&loopback)))
        << "a configured list replaces the loopback default";
}

// A manager named by an IPv6 address with a zone is that address on that interface; without a zone, on any.
// A local socket's peer is held to the communities only: the socket file's permissions decide who connects.
TEST(AccessPolicy, Ipv6ZonesAndLocalSockets) {
    HostConfig config;
    config.communities = {{"public", SNMP_ACCESS_READ_ONLY}};
    config.permittedManagers = {"fe80::1%1", "fe80::2"};
    AccessPolicy policy(config);
    struct Case {
        const char* from;
        uint32_t zone;
        bool allowed;
    } cases[] = {{"fe80::1", 1, true}, {"fe80::1", 2, false}, {"fe80::2", 1, true}, {"fe80::2", 2, true},
                 {"fe80::3", 1, false}};
    for (const auto& c : cases) {
        sockaddr_storage from = Address(c.from);
        reinterpret_cast<sockaddr_in6&>(from).sin6_scope_id = c.zone;
        EXPECT_EQ(policy.Allows(SNMP_VERSION_2c, "public", false, reinterpret_cast<sockaddr*>(&from)), c.allowed)
            << c.from << "%" << c.zone;
    }
    sockaddr_storage local{};
    local.ss_family = AF_UNIX;
    EXPECT_TRUE(policy.Allows(SNMP_VERSION_1, "public", false, reinterpret_cast<sockaddr*>(&local)));
    EXPECT_FALSE(policy.Allows(SNMP_VERSION_2c, "wrong", false, reinterpret_cast<sockaddr*>(&local)));
    EXPECT_FALSE(policy.Allows(SNMP_VERSION_2c, "public", true, reinterpret_cast<sockaddr*>(&local)));
}

TEST(AccessPolicy, NoCommunityIsBuiltIn) {
    AccessPolicy policy{HostConfig{}};
    sockaddr_storage loopback = Address("127.0.0.1");
    for (const char* community : {"public", "private", ""})
        EXPECT_FALSE(policy.Allows(SNMP_VERSION_2c, community, false, reinterpret_cast<sockaddr*>(&loopback)));
}

}  // namespace
}  // namespace snmpsvc
