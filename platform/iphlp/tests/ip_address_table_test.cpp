// GetIpAddrTable in a network namespace of the test's own, with a veth pair it addresses itself.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "win/iphlp.h"

namespace {

DWORD Address(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class IpAddressTableTest : public testing::Test {
protected:
    // Each test in a fresh network namespace of the process.
    void SetUp() override {
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root to make a network namespace";
    }

    static std::vector<MIB_IPADDRROW> Table(BOOL order) {
        ULONG size = 0;
        EXPECT_EQ(GetIpAddrTable(nullptr, &size, order), ERROR_INSUFFICIENT_BUFFER);
        std::vector<char> buffer(size);
        auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data());
        EXPECT_EQ(GetIpAddrTable(table, &size, order), NO_ERROR);
        return {table->table, table->table + table->dwNumEntries};
    }
};

TEST_F(IpAddressTableTest, EmptyNamespaceListsNoRowButAsksForOne) {
    ULONG size = 0;
    EXPECT_EQ(GetIpAddrTable(nullptr, &size, TRUE), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 28u);
    MIB_IPADDRTABLE table{};
    EXPECT_EQ(GetIpAddrTable(&table, &size, TRUE), NO_ERROR);
    EXPECT_EQ(table.dwNumEntries, 0u);
    EXPECT_EQ(GetIpAddrTable(&table, nullptr, TRUE), ERROR_INVALID_PARAMETER);
}

TEST_F(IpAddressTableTest, RowsCarryEachAddressWithItsInterfaceSortedByAddress) {
    Shell("ip link set lo up");
    Shell("ip link add iphlp0 type veth peer name iphlp1");
    Shell("ip addr add 10.9.0.2/24 broadcast 10.9.0.255 dev iphlp0");
    Shell("ip addr add 192.168.77.5/16 dev iphlp0");
    Shell("ip addr add 10.9.0.1/24 dev iphlp1");
    DWORD index0 = if_nametoindex("iphlp0"), index1 = if_nametoindex("iphlp1");

    // The 28-byte first call of the agents: too small for four rows, and the size it needs comes back.
    ULONG size = 28;
    MIB_IPADDRTABLE small{};
    ASSERT_EQ(GetIpAddrTable(&small, &size, TRUE), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 4u + 4 * sizeof(MIB_IPADDRROW));

    std::vector<MIB_IPADDRROW> rows = Table(TRUE);
    ASSERT_EQ(rows.size(), 4u);
    struct Expected {
        const char* address;
        DWORD index;
        const char* mask;
        DWORD broadcasts;
    };
    const Expected expected[] = {{"10.9.0.1", index1, "255.255.255.0", 0},
                                 {"10.9.0.2", index0, "255.255.255.0", 1},
                                 {"127.0.0.1", DWORD(if_nametoindex("lo")), "255.0.0.0", 0},
                                 {"192.168.77.5", index0, "255.255.0.0", 0}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].address);
        EXPECT_EQ(rows[i].dwAddr, Address(expected[i].address));
        EXPECT_EQ(rows[i].dwIndex, expected[i].index);
        EXPECT_EQ(rows[i].dwMask, Address(expected[i].mask));
        EXPECT_EQ(rows[i].dwBCastAddr, expected[i].broadcasts);
        EXPECT_EQ(rows[i].wType, MIB_IPADDR_PRIMARY);
    }
    EXPECT_EQ(Table(FALSE).size(), 4u);
    Shell("ip link del iphlp0");
    EXPECT_EQ(Table(TRUE).size(), 1u);  // the peer went with it
}

}  // namespace
