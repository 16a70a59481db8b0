#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win/snmp.h"

namespace {

struct Oid {
    std::vector<UINT> ids;
    AsnObjectIdentifier view() { return {static_cast<UINT>(ids.size()), ids.data()}; }
};

TEST(SnmpMemory, AllocIsZeroedAndNeverNull) {
    auto* empty = SnmpUtilMemAlloc(0);
    auto* other = SnmpUtilMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    EXPECT_NE(empty, other);
    auto* bytes = static_cast<BYTE*>(SnmpUtilMemAlloc(64));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0);
    std::memset(bytes, 0xAB, 64);
    bytes = static_cast<BYTE*>(SnmpUtilMemReAlloc(bytes, 128));
    EXPECT_EQ(bytes[63], 0xAB);
    for (int i = 64; i < 128; ++i) ASSERT_EQ(bytes[i], 0) << i;
    SnmpUtilMemFree(bytes);
    SnmpUtilMemFree(empty);
    SnmpUtilMemFree(other);
    SnmpUtilMemFree(nullptr);
}

TEST(SnmpOid, CompareIsLexicographic) {
    struct Case {
        std::vector<UINT> a, b;
        int sign;
        UINT n;  // prefix length for NCmp
        int prefixSign;
    } cases[] = {
        {{1, 3, 6}, {1, 3, 6}, 0, 3, 0},
        {{1, 3}, {1, 3, 6}, -1, 2, 0},
        {{1, 3, 7}, {1, 3, 6, 1}, 1, 2, 0},
        {{1, 3, 6, 1}, {1, 3, 7}, -1, 3, -1},
        {{4294967295u}, {1}, 1, 1, 1},
        {{}, {1}, -1, 1, -1},
        {{1, 2}, {1}, 1, 5, 1},
    };
    for (auto& c : cases) {
        Oid a{c.a}, b{c.b};
        auto va = a.view(), vb = b.view();
        int got = SnmpUtilOidCmp(&va, &vb);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << SnmpUtilOidToA(&va) << " vs " << SnmpUtilOidToA(&vb);
        int prefix = SnmpUtilOidNCmp(&va, &vb, c.n);
        EXPECT_EQ((prefix > 0) - (prefix < 0), c.prefixSign) << "n=" << c.n;
    }
}

TEST(SnmpOid, CopyAppendFreeAndText) {
    Oid a{{1, 3, 6}}, b{{1, 4294967295u}};
    auto va = a.view(), vb = b.view();
    AsnObjectIdentifier copy{};
    ASSERT_TRUE(SnmpUtilOidCpy(&copy, &va));
    ASSERT_TRUE(SnmpUtilOidAppend(&copy, &vb));
    EXPECT_STREQ(SnmpUtilOidToA(&copy), "1.3.6.1.4294967295");
    LPSTR text = nullptr;
    ASSERT_TRUE(SnmpMgrOidToStr(&copy, &text));
    EXPECT_STREQ(text, "1.3.6.1.4294967295");
    SnmpUtilMemFree(text);
    SnmpUtilOidFree(&copy);
    EXPECT_EQ(copy.idLength, 0u);
    EXPECT_EQ(copy.ids, nullptr);
    EXPECT_STREQ(SnmpUtilOidToA(&copy), "<null oid>");

    AsnObjectIdentifier empty{};
    ASSERT_TRUE(SnmpUtilOidAppend(&empty, &va));
    EXPECT_STREQ(SnmpUtilOidToA(&empty), "1.3.6");
    SnmpUtilOidFree(&empty);
}

TEST(SnmpVarBind, ListCopyIsDeepAndFreeResets) {
    Oid name{{1, 3, 6, 1, 2}}, target{{1, 3, 6}};
    BYTE text[] = {'a', 0, 'b'};
    SnmpVarBind source[3]{};
    source[0].name = name.view();
    source[0].value.asnType = ASN_OCTETSTRING;
    source[0].value.asnValue.string = {text, 3, FALSE};
    source[1].name = name.view();
    source[1].value.asnType = ASN_OBJECTIDENTIFIER;
    source[1].value.asnValue.object = target.view();
    source[2].name = name.view();
    source[2].value.asnType = ASN_COUNTER32;
    source[2].value.asnValue.counter = 42;
    SnmpVarBindList from{source, 3}, to{};

    ASSERT_TRUE(SnmpUtilVarBindListCpy(&to, &from));
    ASSERT_EQ(to.len, 3u);
    EXPECT_NE(to.list[0].name.ids, name.ids.data());
    EXPECT_NE(to.list[0].value.asnValue.string.stream, text);
    EXPECT_TRUE(to.list[0].value.asnValue.string.dynamic);
    EXPECT_EQ(std::memcmp(to.list[0].value.asnValue.string.stream, text, 3), 0);
    EXPECT_STREQ(SnmpUtilOidToA(&to.list[1].value.asnValue.object), "1.3.6");
    EXPECT_EQ(to.list[2].value.asnValue.counter, 42u);
    SnmpUtilVarBindListFree(&to);
    EXPECT_EQ(to.len, 0u);
    EXPECT_EQ(to.list, nullptr);

    SnmpVarBindList none{}, copyOfNone{reinterpret_cast<SnmpVarBind*>(1), 7};
    ASSERT_TRUE(SnmpUtilVarBindListCpy(&copyOfNone, &none));
    EXPECT_EQ(copyOfNone.len, 0u);
    EXPECT_EQ(copyOfNone.list, nullptr);
}

TEST(SnmpService, UptimeAdvancesInCentiseconds) {
    DWORD before = SnmpSvcGetUptime();
    EXPECT_LT(before, 100u * 60 * 60);  // an hour: the test process is young
    EXPECT_GE(SnmpSvcGetUptime(), before);
}

}  // namespace
