/*
 * Tests the OID text helpers: dotted text from sub-identifier lists, parsing dotted text back into
 * an optional list, and removing or adding one sub-identifier at either end of an
 * AsnObjectIdentifier.
 */
#include <gtest/gtest.h>

#include "snmpfw/oid_text.h"

namespace snmpfw {
namespace {

TEST(OidText, DottedTextOfOids) {
    // Sub-identifiers of 2147483648 and above print as signed 32-bit values, so 4294967295 becomes
    // -1 and 2147483648 becomes -2147483648.
    struct Case {
        std::vector<UINT> ids;
        const char* text;
    } cases[] = {
        {{1, 3, 6}, "1.3.6"},
        {{4294967295u}, "-1"},
        {{}, ""},
        {{0}, "0"},
        {{2147483648u, 7}, "-2147483648.7"},
    };
    for (const auto& c : cases) EXPECT_EQ(OidToDottedString(c.ids), c.text);

    // 128 ids of "-1" need 128*2 + 127 dots = 383 characters, more than the 256-byte buffer, so
    // the copy is cut to 255 characters plus its terminator.
    std::vector<UINT> longest(128, 4294967295u);
    char buffer[256];
    OidToDottedStringCopy(static_cast<UINT>(longest.size()), longest.data(), buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer).size(), 255u);
    EXPECT_EQ(std::string(buffer).substr(0, 6), "-1.-1.");
}

TEST(OidText, ParseDottedText) {
    struct Case {
        const char* text;
        // nullopt marks text that must fail: a value past 32 bits, an empty or trailing component,
        // a non-digit or a leading space; empty text gives an empty list and "-1" gives
        // 4294967295.
        std::optional<std::vector<UINT>> ids;
    } cases[] = {
        {"4.0", std::vector<UINT>{4, 0}},
        {"12", std::vector<UINT>{12}},
        {"", std::vector<UINT>{}},
        {"-1", std::vector<UINT>{4294967295u}},
        {"4294967295", std::vector<UINT>{4294967295u}},
        {"4294967296", std::nullopt},
        {"1..2", std::nullopt},
        {"1.", std::nullopt},
        {"1.x", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDottedText(c.text), c.ids) << c.text;
}

TEST(OidText, RemoveAndAddOctet) {
    AsnObjectIdentifier oid = ToOid({1, 2, 3});
    // true works on the front of the list and false on the back; RemoveOctet returns the id it
    // took off.
    EXPECT_EQ(RemoveOctet(&oid, true), 1u);
    EXPECT_EQ(ToIds(oid), (std::vector<UINT>{2, 3}));
    AddOctet(&oid, 9, true);
    EXPECT_EQ(ToIds(oid), (std::vector<UINT>{9, 2, 3}));
    EXPECT_EQ(RemoveOctet(&oid, false), 3u);
    AddOctet(&oid, 5, false);
    EXPECT_EQ(ToIds(oid), (std::vector<UINT>{9, 2, 5}));
    SnmpUtilOidFree(&oid);
    // After SnmpUtilOidFree the identifier is empty, and adding to it yields a one-id list.
    AddOctet(&oid, 7, false);
    EXPECT_EQ(ToIds(oid), (std::vector<UINT>{7}));
    SnmpUtilOidFree(&oid);
}

}  // namespace
}  // namespace snmpfw
