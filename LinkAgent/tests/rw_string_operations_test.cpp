// The counted string's operations beyond construction and assignment: searching, comparing, substrings,
// building, case, capacity and hashing.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "rw_csubstring.h"
#include "rw_cstring.h"

namespace linkagent {
namespace {

std::string Text(const RWCString& s) { return std::string(s.data(), s.length()); }

TEST(RWCStringOperations, Search) {
    RWCString text("abcabc");
    struct Case {
        uint32_t found, expected;
    } cases[] = {
        {text.first('b'), 1},
        {text.first('z'), RW_NPOS},
        {text.last('b'), 4},
        {text.last('z'), RW_NPOS},
        {text.firstOf("xc"), 2},
        {text.firstOf("xyz"), RW_NPOS},
        {text.index("bc"), 1},
        {text.index("bc", 2), 4},
        {text.index("BC", 0, RWCString::exact), RW_NPOS},
        {text.index("BC", 2, RWCString::ignoreCase), 4},
        {text.index("abcabcd"), RW_NPOS},
        {text.index("", 6), 6},
        {text.index("a", 7), RW_NPOS},
        {text.index(nullptr, 2), 2},  // a null text is the empty one
        {text.firstOf(nullptr), RW_NPOS},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].found, cases[i].expected) << i;
    EXPECT_EQ(RW_NPOS, static_cast<uint32_t>(-1));
}

TEST(RWCStringOperations, Comparison) {
    struct Case {
        const char *a, *b;
        RWCString::CaseCompare compare;
        int sign;
    } cases[] = {
        {"abc", "abc", RWCString::exact, 0},   {"abc", "abd", RWCString::exact, -1},
        {"abc", "ab", RWCString::exact, 1},    {"ab", "abc", RWCString::exact, -1},
        {"ABC", "abc", RWCString::exact, -1},  {"ABC", "abc", RWCString::ignoreCase, 0},
        {"abD", "ABc", RWCString::ignoreCase, 1}, {"\xe9", "e", RWCString::exact, 1},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        int result = RWCString(c.a).compareTo(c.b, c.compare);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " " << c.b;
        result = RWCString(c.a).compareTo(RWCString(c.b), c.compare);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " " << c.b;
    }
    EXPECT_GT(RWCString("a").compareTo(static_cast<const char*>(nullptr)), 0);
    std::setlocale(LC_COLLATE, "C");
    EXPECT_LT(RWCString("apple").collate("banana"), 0);
    EXPECT_EQ(RWCString("apple").collate("apple"), 0);
    EXPECT_GT(RWCString("b").collate("B"), 0);
}

TEST(RWCStringOperations, SubstringsViewTheirRunAndRefuseOnesOutsideTheString) {
    RWCString text("hello world");
    EXPECT_TRUE(text(6, 5) == "world");
    EXPECT_TRUE(text(0, 0) == "");
    EXPECT_TRUE(text(11, 0) == "");
    EXPECT_TRUE(text(RW_NPOS, 3).isNull());
    EXPECT_EQ(text(RW_NPOS, 3).length(), 0u);
    EXPECT_TRUE(text(0, 5) == text(0, 5));
    EXPECT_FALSE(text(0, 5) == text(6, 5));
    EXPECT_TRUE(RWCString("world") == text(6, 5));
    EXPECT_TRUE(RWCString(text(0, 4)) == "hell");

    struct Case {
        uint32_t start, count;
        const char* message;
    } refused[] = {
        {6, 6, "[SUBSTRING] Illegal substring (6, 6) from 11 element RWCString"},
        {12, 0, "[SUBSTRING] Illegal substring (12, 0) from 11 element RWCString"},
        {1, RW_NPOS, "[SUBSTRING] Illegal substring (1, 4294967295) from 11 element RWCString"},
    };
    for (const Case& c : refused) {
        try {
            text(c.start, c.count);
            ADD_FAILURE() << "no bounds error for " << c.start << ", " << c.count;
        } catch (const RWBoundsErr& error) {
            EXPECT_STREQ(error.why(), c.message);
        }
    }
}

TEST(RWCStringOperations, AssigningToASubstringReplacesItsRunInACopyOfItsOwn) {
    RWCString text("hello world");
    RWCString shared = text;
    text(0, 5) = "goodbye";
    EXPECT_EQ(Text(text), "goodbye world");
    EXPECT_EQ(Text(shared), "hello world");
    text(8, 5) = RWCString("you");
    EXPECT_EQ(Text(text), "goodbye you");
    text(RW_NPOS, 0) = "ignored";
    EXPECT_EQ(Text(text), "goodbye you");
}

TEST(RWCStringOperations, StripGivesTheRunWithoutTheCharacter) {
    struct Case {
        const char* text;
        RWCString::StripType where;
        char c;
        const char* left;
    } cases[] = {
        {"  ab  ", RWCString::leading, ' ', "ab  "}, {"  ab  ", RWCString::trailing, ' ', "  ab"},
        {"  ab  ", RWCString::both, ' ', "ab"},     {"xxabxx", RWCString::both, 'x', "ab"},
        {"    ", RWCString::both, ' ', ""},         {"ab", RWCString::both, ' ', "ab"},
    };
    for (const Case& c : cases) {
        RWCString text(c.text);
        EXPECT_TRUE(text.strip(c.where, c.c) == c.left) << c.text << " " << c.where;
    }
}

TEST(RWCStringOperations, Building) {
    struct Case {
        RWCString built;
        const char* expected;
    } cases[] = {
        {RWCString("world").prepend("hello "), "hello world"},
        {RWCString("held").insert(3, "lo worl"), "hello world"},
        {RWCString("held").insert(99, "!"), "held!"},
        {RWCString("hello there").replace(6, 5, "world"), "hello world"},
        {RWCString("hello").replace(2, 99, "y"), "hey"},
        {RWCString("hello world").remove(5), "hello"},
        {RWCString("hello world").remove(0, 6), "world"},
        {RWCString('-', 3), "---"},
        {RWCString('-', 0), ""},
        {RWCString("ab") + RWCString("cd"), "abcd"},
        {RWCString("ab") + "cd", "abcd"},
        {"ab" + RWCString("cd"), "abcd"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Text(cases[i].built), cases[i].expected) << i;

    RWCString text("abc");
    text.resize(5);
    EXPECT_EQ(Text(text), "abc  ");
    text.resize(1);
    EXPECT_EQ(Text(text), "a");
    text += "b";
    text += RWCString("c");
    EXPECT_EQ(Text(text), "abc");

    RWCString counted("a\0b", 3);  // counted operations keep embedded NULs
    counted.append("\0c", 2);
    EXPECT_EQ(Text(counted), std::string("a\0b\0c", 5));
}

TEST(RWCStringOperations, CaseChangesCopyASharedStringFirst) {
    RWCString mixed("MiXeD 1!");
    RWCString shared = mixed;
    EXPECT_EQ(Text(toLower(mixed)), "mixed 1!");
    EXPECT_EQ(Text(toUpper(mixed)), "MIXED 1!");
    mixed.toUpper();
    EXPECT_EQ(Text(mixed), "MIXED 1!");
    EXPECT_EQ(Text(shared), "MiXeD 1!");
    shared.toLower();
    EXPECT_EQ(Text(shared), "mixed 1!");
    RWCString empty;
    empty.toUpper();
    EXPECT_EQ(empty.length(), 0u);
}

TEST(RWCStringOperations, ReserveAndTheProcessWideCapacitySettings) {
    RWCString text("abc");
    RWCString shared = text;
    EXPECT_EQ(text.reserve(40), 40u);
    EXPECT_NE(text.data(), shared.data());
    EXPECT_EQ(text.reserve(10), 40u);  // already enough
    EXPECT_EQ(Text(text), "abc");

    EXPECT_EQ(RWCString::initialCapacity(31), 15u);
    EXPECT_EQ(RWCString::resizeIncrement(8), 16u);
    EXPECT_EQ(RWCString::maxWaste(63), 15u);
    EXPECT_EQ(RWCString::capacityFor(20), 31u);
    EXPECT_EQ(RWCString::capacityFor(32), 39u);
    RWCString grown;
    grown.append(std::string(40, 'x').c_str());
    EXPECT_EQ(grown.capacity(), 47u);
    grown = "short";  // 42 bytes of waste: within 63, kept in place
    EXPECT_EQ(grown.capacity(), 47u);
    EXPECT_EQ(RWCString::initialCapacity(15), 31u);
    EXPECT_EQ(RWCString::resizeIncrement(16), 8u);
    EXPECT_EQ(RWCString::maxWaste(15), 63u);
}

TEST(RWCStringOperations, HashFoldsWordsThenTheRestOrEachUpperCaseCharacter) {
    // Worked by hand: h = length, then h = value ^ rotl(h, 5) for each value.
    struct Case {
        const char* text;
        RWCString::CaseCompare compare;
        uint32_t hash;
    } cases[] = {
        {"", RWCString::exact, 0},
        {"ab", RWCString::exact, 0x6162 ^ 0x40},                    // rest 'a''b' packed, first byte highest
        {"abcd", RWCString::exact, 0x64636261 ^ 0x80},              // one little-endian word
        {"abcde", RWCString::exact, 0x65 ^ 0x8C6C582Cu},            // word, then 'e' on rotl(0x646362C1, 5)
        {"ab", RWCString::ignoreCase, 0x42 ^ ((0x41 ^ 0x40) << 5)},  // 'A' then 'B'
        {"aBc", RWCString::ignoreCase, 0x8C03},
        {"ABC", RWCString::ignoreCase, 0x8C03},
    };
    for (const Case& c : cases) EXPECT_EQ(RWCString(c.text).hash(c.compare), c.hash) << c.text << " " << c.compare;
    EXPECT_NE(RWCString("aBc").hash(), RWCString("ABC").hash());
}

}  // namespace
}  // namespace linkagent
