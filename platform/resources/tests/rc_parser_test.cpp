/*
 * Checks parseResourceSource against small resource sources. One test checks how message
 * statements become symbols and entries. The other checks that each malformed source throws
 * ParseError with the file name, line and cause.
 */
#include <gtest/gtest.h>

#include "rcx_parser.h"

namespace {

using orvik::rc::parseResourceSource;
using win::rsrc::Kind;

TEST(ResourceSourceParser, MessageIdsCarrySeverityAndFacility) {
    auto compiled = parseResourceSource(
        "MESSAGETABLE {\n"
        "  0x0001 Informational 7 DRIVER_MSG_DRIVER_LOADED \"NBR Driver %2 is loaded\\r\\n\"\n"
        "  0x0007 Error 7 DRIVER_MSG_ALLOCATION_FAILURE \"Memory Allocation Failure.\\r\\n\"\n"
        "  105 Success 0 MORE_INFO \"More\" // comment\n"
        "}\n",
        "t.rcx");
    ASSERT_EQ(compiled.symbols.size(), 3u);
    // Severity goes in the top two bits and the facility from bit 16 upward: Informational (1)
    // with facility 7 and code 1 gives 0x40000000 | 0x00070000 | 1 = 0x40070001. Error (3) gives
    // 0xC0070007. Success with facility 0 leaves 105 unchanged.
    EXPECT_EQ(compiled.symbols[0].id, 0x40070001u);
    EXPECT_EQ(compiled.symbols[1].id, 0xC0070007u);
    EXPECT_EQ(compiled.symbols[2].id, 105u);
    ASSERT_EQ(compiled.entries.size(), 3u);
    EXPECT_EQ(compiled.entries[0].kind, Kind::Message);
    // The source names no language, yet the entry carries 0x0409.
    EXPECT_EQ(compiled.entries[0].language, 0x0409);
    // "NBR Driver %2 is loaded\r\n" as UTF-16: 25 characters.
    EXPECT_EQ(compiled.entries[0].data.size(), 25u * 2);
}

TEST(ResourceSourceParser, ErrorsNameTheLine) {
    struct Case {
        const char* source;
        const char* expected;
    } cases[] = {
        {"STRINGTABLE 1 \"a\"\nSTRINGTABLE 1 \"b\"", "t.rcx:2: duplicate id 1"},
        {"STRINGTABLE 1 \"bad \\q escape\"", "t.rcx:1: unknown escape"},
        {"\n\nMESSAGETABLE 1 Fatal 7 X \"x\"", "t.rcx:3: unknown severity 'Fatal'"},
        {"STRINGTABLE 70000 \"x\"", "t.rcx:1: number out of range"},
        {"STRINGTABLE 1 \"open", "t.rcx:1: unterminated string"},
        {"STRINGTABLE { 1 \"a\"", "missing '}'"},
        {"VERSIONINFO { STRINGS \"0409\" { } }", "8 hex digits"},
        {"VERSIONINFO { } VERSIONINFO { }", "a second VERSIONINFO"},
        {"ICON 1 \"x.ico\"", "unknown statement 'ICON'"},
    };
    // Each source must throw; an accepted source is a failure. Only a substring of what() is
    // matched. The 70000 case is above 65535.
    for (const auto& c : cases) {
        try {
            parseResourceSource(c.source, "t.rcx");
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const orvik::rc::ParseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

}  // namespace
