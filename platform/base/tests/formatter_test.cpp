#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "win/text.h"

namespace {

std::string narrow(const std::u16string& s) { return win::toUtf8(s); }

const char16_t* wideText = u"w\u00e9";  // "wé"
const char* narrowText = "n\xC3\xA9";   // "né"
const LONG longMin = INT32_MIN;

struct Case {
    const char* expected;
    std::u16string actual;
};

TEST(Formatter, WideFormatsFollowWindowsConventions) {
    const Case cases[] = {
        {"w\xC3\xA9|n\xC3\xA9", win::format(u"%s|%S", wideText, narrowText)},
        {"n\xC3\xA9|w\xC3\xA9|w\xC3\xA9", win::format(u"%hs|%ls|%ws", narrowText, wideText, wideText)},
        {"x|y|z", win::format(u"%c|%C|%hc", u'x', 'y', 'z')},
        {"-2147483648|2147483647", win::format(u"%ld|%ld", longMin, LONG(INT32_MAX))},
        {"4294967295|ffffffff", win::format(u"%lu|%lx", DWORD(0xFFFFFFFF), DWORD(0xFFFFFFFF))},
        {"0000beef|0000BEEF|0xbeef", win::format(u"%08x|%08X|%#x", 0xBEEFu, 0xBEEFu, 0xBEEFu)},
        {"-42|17|21|-7", win::format(u"%d|%i|%o|%hd", -42, 17, 17, short(-7))},
        {"-9223372036854775808|18446744073709551615|1099511627776",
         win::format(u"%I64d|%I64u|%lld", INT64_MIN, UINT64_MAX, 1LL << 40)},
        {"  42|42  |+42|00042| 42", win::format(u"%4d|%-4d|%+d|%05d|% d", 42, 42, 42, 42, 42)},
        {"   ab|ab   |00ab", win::format(u"%*s|%-*s|%04s", 5, u"ab", 5, u"ab", u"ab")},
        {"abc|ab|  a", win::format(u"%.5s|%.*s|%3.1s", u"abc", 2, u"abc", u"abc")},
        {"(null)|(null)", win::format(u"%s|%S", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr))},
        {"3.14|3.141593|1.000000e+00|0.5|  2.50", win::format(u"%.2f|%f|%e|%g|%6.2f", 3.14159, 3.1415926, 1.0, 0.5, 2.5)},
        {"100%|%", win::format(u"100%%|%%")},
        {"0000000000001234|  000000000000ABCD", win::format(u"%p|%18p", (void*)0x1234, (void*)0xABCD)},
        {"007|0x7", win::format(u"%.3d|%#x", 7, 7u)},
        {"18446744073709551615", win::format(u"%Iu", SIZE_MAX)},
        {"5|%y|end%", win::format(u"%zu|%y|end%", size_t(5))},
    };
    for (const auto& c : cases) EXPECT_EQ(narrow(c.actual), c.expected);
}

TEST(Formatter, NarrowFormatsTakeTheOtherWidthWithCapitals) {
    EXPECT_EQ(win::format("%s|%S|%C|%ld|%08x", narrowText, wideText, u'q', longMin, 255u),
              "n\xC3\xA9|w\xC3\xA9|q|-2147483648|000000ff");
    EXPECT_EQ(win::format("%hs|%ls|%lc", narrowText, wideText, u'\u00e9'), "n\xC3\xA9|w\xC3\xA9|\xC3\xA9");
}

TEST(Formatter, LongResultsAreNotTruncated) {
    std::u16string big(100000, u'x');
    EXPECT_EQ(win::format(u"[%s]", big.c_str()).size(), 100002u);
    EXPECT_EQ(win::format(u"%100000d", 1).size(), 100000u);
}

TEST(FormatBuffers, EachCallKeepsItsBufferRules) {
    WCHAR w[8];
    EXPECT_EQ(swprintf(w, 8, u"%d", 1234567), 7);
    EXPECT_EQ(narrow(w), "1234567");
    EXPECT_EQ(swprintf(w, 8, u"%d", 12345678), -1);
    EXPECT_EQ(narrow(w), "1234567");  // cut and terminated

    WCHAR counted[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(_snwprintf(counted, 4, u"%s", u"abcd"), 4);  // exactly full: no terminator
    EXPECT_EQ(std::u16string(counted, 4), u"abcd");
    EXPECT_EQ(_snwprintf(counted, 4, u"%s", u"abcde"), -1);
    EXPECT_EQ(_snwprintf(nullptr, 0, u"%s", u"abcde"), 5);

    WCHAR secure[4];
    EXPECT_EQ(swprintf_s(secure, u"%s", u"abcd"), -1);
    EXPECT_EQ(secure[0], 0);
    EXPECT_EQ(swprintf_s(secure, u"%s", u"abc"), 3);

    WCHAR legacy[128] = {};
    EXPECT_EQ(swprintf(legacy, u"%s-%ld", u"host", LONG(-5)), 7);
    EXPECT_EQ(narrow(legacy), "host--5");

    std::u16string large(2000, u'y');
    std::vector<WCHAR> windows(2000);
    EXPECT_EQ(wsprintfW(windows.data(), u"%s", large.c_str()), 1023);
    EXPECT_EQ(wcslen(windows.data()), 1023u);

    char c[6];
    EXPECT_EQ(_snprintf(c, sizeof c, "%S", u"abc"), 3);
    EXPECT_STREQ(c, "abc");
    EXPECT_EQ(sprintf_s(c, "%ld", LONG(-1)), 2);
    EXPECT_EQ(_scprintf("%08x", 1u), 8);
    EXPECT_EQ(_scwprintf(u"%s", u"four"), 4);
    char a[32];
    EXPECT_EQ(wsprintfA(a, "%s=%lu", "n", ULONG(7)), 3);
    EXPECT_STREQ(a, "n=7");
}

}  // namespace
