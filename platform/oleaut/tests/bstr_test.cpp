/*
 * Checks the BSTR allocation functions: lengths that count embedded nulls, the 4-byte byte count
 * stored before the characters, and the terminator after them. It also covers null and empty
 * input, odd byte lengths, and reallocation that grows, shrinks or copies from inside the string
 * being replaced.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win/oleaut.h"

namespace {
// The text is built from the stored length, not by stopping at the first null, so embedded nulls
// are kept.
std::u16string text(BSTR b) { return std::u16string(b, SysStringLen(b)); }
}  // namespace

TEST(Bstr, LengthsCountEmbeddedNullsAndPrefixHoldsBytes) {
    const OLECHAR source[] = u"ab\0cd";
    BSTR b = SysAllocStringLen(source, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 10u);
    UINT prefix;
    // The four bytes before the characters hold the byte count: 5 characters × 2 = 10.
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(b) - 4, 4);
    EXPECT_EQ(prefix, 10u);
    EXPECT_EQ(b[5], u'\0');
    EXPECT_EQ(text(b), std::u16string(source, 5));
    SysFreeString(b);

    BSTR z = SysAllocString(u"hello");
    EXPECT_EQ(SysStringLen(z), 5u);
    EXPECT_EQ(text(z), u"hello");
    SysFreeString(z);
}

TEST(Bstr, NullIsEmptyAndAllocationsWithoutSourceAreTerminated) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR blank = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 4u);
    EXPECT_EQ(blank[4], u'\0');
    SysFreeString(blank);

    // A byte length of 3 reports 1 whole character (3 / 2, rounded down). The memcmp below checks
    // the 3 bytes plus two zero bytes after them.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(std::memcmp(odd, "abc\0\0", 5), 0);
    SysFreeString(odd);

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(Bstr, ReallocationReplacesOrResizesKeepingContent) {
    BSTR b = SysAllocString(u"first");
    ASSERT_TRUE(SysReAllocString(&b, u"second value"));
    EXPECT_EQ(text(b), u"second value");

    // Source inside the string being replaced.
    ASSERT_TRUE(SysReAllocString(&b, b + 7));
    EXPECT_EQ(text(b), u"value");

    // A null source with a shorter length truncates the string and keeps its leading characters.
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 3));
    EXPECT_EQ(text(b), u"val");
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 6));
    EXPECT_EQ(SysStringLen(b), 6u);
    EXPECT_EQ(std::u16string(b, 3), u"val");
    EXPECT_EQ(b[6], u'\0');

    // Only the requested 2 characters are copied, even though the source is longer.
    ASSERT_TRUE(SysReAllocStringLen(&b, u"xyz", 2));
    EXPECT_EQ(text(b), u"xy");
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    SysFreeString(b);
}
