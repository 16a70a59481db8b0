#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "win/text.h"

namespace {

TEST(WideString, LengthCompareAndCopy) {
    EXPECT_EQ(wcslen(u""), 0u);
    EXPECT_EQ(wcslen(u"ab\u00e9"), 3u);
    EXPECT_LT(wcscmp(u"abc", u"abd"), 0);
    EXPECT_GT(wcscmp(u"abc", u"ab"), 0);
    EXPECT_GT(wcscmp(u"\u00e9", u"z"), 0);  // code-unit order
    EXPECT_EQ(wcsncmp(u"COMPUTER1", u"COMPUTER2", 8), 0);
    EXPECT_EQ(_wcsicmp(u"Hello \u00c9", u"hELLO \u00e9"), 0);
    EXPECT_LT(_wcsicmp(u"a", u"B"), 0);
    EXPECT_LT(_wcsicmp(u"_", u"A"), 0);  // folded to lower case, as the C runtime does: '_' sorts before 'a'
    EXPECT_EQ(_wcsnicmp(u"ABCx", u"abcY", 3), 0);

    WCHAR buffer[16];
    wcscpy(buffer, u"ab");
    wcscat(buffer, u"cd");
    wcsncat(buffer, u"efgh", 2);
    EXPECT_EQ(std::u16string(buffer), u"abcdef");
    WCHAR padded[6];
    wcsncpy(padded, u"xy", 6);
    EXPECT_EQ(std::u16string(padded, 6), std::u16string(u"xy\0\0\0\0", 6));
    WCHAR* copy = _wcsdup(u"dup");
    EXPECT_EQ(std::u16string(copy), u"dup");
    free(copy);
}

TEST(WideString, SearchAndTokens) {
    const WCHAR* text = u"a.b.c";
    EXPECT_EQ(wcschr(text, u'.'), text + 1);
    EXPECT_EQ(wcsrchr(text, u'.'), text + 3);
    EXPECT_EQ(wcschr(text, u'\0'), text + 5);
    EXPECT_EQ(wcschr(text, u'x'), nullptr);
    EXPECT_EQ(wcsstr(text, u"b.c"), text + 2);
    EXPECT_EQ(wcsstr(text, u""), text);
    EXPECT_EQ(wcsstr(text, u"cd"), nullptr);
    EXPECT_EQ(wcspbrk(text, u"cb"), text + 2);
    EXPECT_EQ(wcsspn(u"  x", u" "), 2u);
    EXPECT_EQ(wcscspn(u"ab,c", u",;"), 2u);

    WCHAR line[] = u",,one, two,,three,";
    WCHAR* context = nullptr;
    std::vector<std::u16string> tokens;
    for (WCHAR* t = wcstok(line, u", ", &context); t; t = wcstok(nullptr, u", ", &context)) tokens.emplace_back(t);
    EXPECT_EQ(tokens, (std::vector<std::u16string>{u"one", u"two", u"three"}));
    WCHAR other[] = u"x y";
    EXPECT_EQ(std::u16string(wcstok(other, u" ")), u"x");
    EXPECT_EQ(std::u16string(wcstok(nullptr, u" ")), u"y");
    EXPECT_EQ(wcstok(nullptr, u" "), nullptr);
}

TEST(WideString, CaseMapping) {
    WCHAR text[] = u"abc\u00e9\u00ff\u0101\u03b1\u0436\u0451Z1";
    EXPECT_EQ(std::u16string(_wcsupr(text)), u"ABC\u00c9\u0178\u0100\u0391\u0416\u0401Z1");
    EXPECT_EQ(std::u16string(_wcslwr(text)), u"abc\u00e9\u00ff\u0101\u03b1\u0436\u0451z1");
    EXPECT_EQ(win::toUpper(u'\u00f7'), u'\u00f7');  // division sign has no case
    EXPECT_EQ(win::toUpper(u'\u03c2'), u'\u03a3');
    EXPECT_EQ(towupper(u'\u00e4'), u'\u00c4');
    EXPECT_EQ(towlower(u'Q'), u'q');
    EXPECT_TRUE(iswspace(u'\t') && iswspace(u' ') && iswspace(u'\r'));
    EXPECT_FALSE(iswspace(u'\u00a0') || iswspace(u'x'));
    WCHAR word[] = u"mixed";
    EXPECT_EQ(std::u16string(CharUpperW(word)), u"MIXED");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(u'q')))), uintptr_t(u'Q'));
    EXPECT_EQ(lstrcmpiW(u"Data", u"DATA"), 0);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    WCHAR small[4];
    EXPECT_EQ(std::u16string(lstrcpynW(small, u"abcdef", 4)), u"abc");
    char narrowSmall[3];
    EXPECT_STREQ(lstrcpynA(narrowSmall, "xyz", 3), "xy");
}

TEST(WideNumber, ParsingFollowsTheWindowsRuntime) {
    struct Case {
        std::u16string text;
        int base;
        LONG value;
        size_t used;
    };
    const Case cases[] = {
        {u"  42xyz", 10, 42, 4},     {u"-17", 10, -17, 3},       {u"+8", 10, 8, 2},
        {u"0x1F", 16, 31, 4},        {u"0x1F", 0, 31, 4},        {u"017", 0, 15, 3},
        {u"0xg", 16, 0, 1},          {u"zz", 36, 1295, 2},       {u"abc", 10, 0, 0},
        {u"99999999999", 10, INT32_MAX, 11}, {u"-99999999999", 10, INT32_MIN, 12},
    };
    for (const auto& c : cases) {
        WCHAR* end = nullptr;
        errno = 0;
        EXPECT_EQ(wcstol(c.text.c_str(), &end, c.base), c.value) << win::toUtf8(c.text);
        EXPECT_EQ(static_cast<size_t>(end - c.text.c_str()), c.used) << win::toUtf8(c.text);
    }
    EXPECT_EQ(wcstoul(u"-1", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(wcstoul(u"4294967296", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(_wcstoi64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
    EXPECT_EQ(_wcstoui64(u"18446744073709551616", nullptr, 10), UINT64_MAX);
    EXPECT_EQ(_wtoi(u" 123abc"), 123);
    EXPECT_EQ(_wtol(u"-5"), -5);
    EXPECT_EQ(_wtoi64(u"1099511627776"), 1099511627776LL);
    WCHAR* end = nullptr;
    EXPECT_DOUBLE_EQ(wcstod(u"2.5e3x", &end), 2500.0);
    EXPECT_EQ(*end, u'x');
    EXPECT_DOUBLE_EQ(_wtof(u"-0.25"), -0.25);
}

TEST(WideNumber, NumbersToText) {
    WCHAR buffer[72];
    EXPECT_EQ(std::u16string(_itow(-123, buffer, 10)), u"-123");
    EXPECT_EQ(std::u16string(_itow(-1, buffer, 16)), u"ffffffff");
    EXPECT_EQ(std::u16string(_ltow(INT32_MIN, buffer, 10)), u"-2147483648");
    EXPECT_EQ(std::u16string(_ultow(255, buffer, 2)), u"11111111");
    EXPECT_EQ(std::u16string(_i64tow(INT64_MIN, buffer, 10)), u"-9223372036854775808");
    EXPECT_EQ(std::u16string(_ui64tow(UINT64_MAX, buffer, 36)), u"3w5e11264sgsf");
}

}  // namespace
