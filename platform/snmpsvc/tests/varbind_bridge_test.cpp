#include <gtest/gtest.h>

#include <cstring>

#include "varbind_bridge.h"

namespace snmpsvc {
namespace {

// One Net-SNMP variable per value type, carried to the agents' form and back unchanged.
TEST(VarBindBridge, ValuesRoundTrip) {
    const oid name[] = {1, 3, 6, 1, 4, 1, 99999, 1, 2, 1, 0};
    long number = -7;
    u_long ticks = 4294967295ul;
    const char text[] = "a\0b";
    const u_char address[] = {10, 0, 0, 1};
    const oid target[] = {1, 3, 6, 1, 4294967295ul};
    counter64 big{1, 2};
    struct Case {
        u_char type;
        const void* value;
        size_t length;
    } cases[] = {
        {ASN_INTEGER, &number, sizeof(number)},
        {ASN_TIMETICKS, &ticks, sizeof(ticks)},
        {ASN_COUNTER, &ticks, sizeof(ticks)},
        {ASN_OCTET_STR, text, 3},
        {ASN_OCTET_STR, text, 0},
        {ASN_IPADDRESS, address, 4},
        {ASN_OBJECT_ID, target, sizeof(target)},
        {ASN_COUNTER64, &big, sizeof(big)},
    };
    for (const auto& c : cases) {
        netsnmp_variable_list source{};
        snmp_set_var_objid(&source, name, sizeof(name) / sizeof(oid));
        snmp_set_var_typed_value(&source, c.type, c.value, c.length);
        SnmpVarBind varbind{};
        ASSERT_TRUE(ToAgentVarBind(source, true, varbind)) << int(c.type);
        EXPECT_EQ(ToIds(varbind.name), (std::vector<UINT>{1, 3, 6, 1, 4, 1, 99999, 1, 2, 1, 0}));

        netsnmp_variable_list back{};
        ASSERT_TRUE(SetNetSnmpValue(back, varbind.value)) << int(c.type);
        EXPECT_EQ(back.type, source.type);
        ASSERT_EQ(back.val_len, source.val_len) << int(c.type);
        EXPECT_EQ(std::memcmp(back.val.string, source.val.string, back.val_len), 0) << int(c.type);
        SnmpUtilVarBindFree(&varbind);
        snmp_free_var_internals(&source);
        snmp_free_var_internals(&back);
    }
}

// Net-SNMP hands an INTEGER over in a long; one outside Integer32 is refused, never cut to 32 bits.
TEST(VarBindBridge, IntegersOutsideInteger32AreRefused) {
    const oid name[] = {1, 3, 6, 1, 4, 1, 99999, 1, 2, 1, 0};
    struct Case {
        long number;
        bool fits;
    } cases[] = {
        {2147483647l, true}, {-2147483648l, true}, {2147483648l, false}, {-2147483649l, false}, {4294967295l, false},
    };
    for (const auto& c : cases) {
        netsnmp_variable_list variable{};
        snmp_set_var_objid(&variable, name, sizeof(name) / sizeof(oid));
        snmp_set_var_typed_value(&variable, ASN_INTEGER, &c.number, sizeof(c.number));
        EXPECT_EQ(ValueFitsAgents(variable), c.fits) << c.number;
        SnmpVarBind varbind{};
        EXPECT_EQ(ToAgentVarBind(variable, true, varbind), c.fits) << c.number;
        if (c.fits) {
            EXPECT_EQ(varbind.value.asnValue.number, c.number);
        }
        SnmpUtilVarBindFree(&varbind);
        snmp_free_var_internals(&variable);
    }
}

TEST(VarBindBridge, NamesBeyondThirtyTwoBitsAreRefused) {
    const oid large[] = {1, 3, 4294967296ul};
    EXPECT_FALSE(ToAgentName(large, 3));
    AsnAny badAddress{};
    badAddress.asnType = ASN_IPADDRESS;
    BYTE three[] = {1, 2, 3};
    badAddress.asnValue.string = {three, 3, FALSE};
    netsnmp_variable_list variable{};
    EXPECT_FALSE(SetNetSnmpValue(variable, badAddress));
}

}  // namespace
}  // namespace snmpsvc
