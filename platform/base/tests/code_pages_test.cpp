#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "win/text.h"

namespace {

TEST(CodePages, SizingAndConversion) {
    struct Case {
        std::string narrow;
        std::u16string wide;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"\xC3\x84\xC3\x9F", u"\u00c4\u00df"},
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4e2d\u6587"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        // -1 counts the terminator; a size of 0 asks for the size.
        int wideNeeded = MultiByteToWideChar(CP_ACP, 0, c.narrow.c_str(), -1, nullptr, 0);
        EXPECT_EQ(wideNeeded, static_cast<int>(c.wide.size() + 1));
        std::vector<WCHAR> wide(wideNeeded);
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.narrow.c_str(), -1, wide.data(), wideNeeded), wideNeeded);
        EXPECT_EQ(std::u16string(wide.data()), c.wide);

        int narrowNeeded = WideCharToMultiByte(CP_UTF8, 0, c.wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(narrowNeeded, static_cast<int>(c.narrow.size() + 1));
        std::vector<char> narrow(narrowNeeded);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide.c_str(), -1, narrow.data(), narrowNeeded, nullptr, nullptr),
                  narrowNeeded);
        EXPECT_EQ(std::string(narrow.data()), c.narrow);

        // An explicit count converts exactly that many units, with no terminator.
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide.data(), static_cast<int>(c.wide.size()), nullptr, 0, nullptr,
                                      nullptr),
                  static_cast<int>(c.narrow.size()));
    }
}

TEST(CodePages, FailuresNeverTruncate) {
    char small[4];
    std::memset(small, 'x', sizeof small);
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4e2d\u6587", -1, small, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    WCHAR wide[2];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    struct Bad {
        const char* what;
        std::function<int()> call;
        DWORD error;
    };
    const Bad bad[] = {
        {"null source", [&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, -1, wide, 2); }, ERROR_INVALID_PARAMETER},
        {"empty source", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 2); }, ERROR_INVALID_PARAMETER},
        {"null target", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", -1, nullptr, 2); }, ERROR_INVALID_PARAMETER},
        {"unknown page", [&] { return MultiByteToWideChar(12345, 0, "a", -1, wide, 2); }, ERROR_INVALID_PARAMETER},
        {"refused bytes", [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3(", -1, wide, 2); },
         ERROR_NO_UNICODE_TRANSLATION},
        {"refused surrogate",
         [&] { return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, small, 4, nullptr, nullptr); },
         ERROR_NO_UNICODE_TRANSLATION},
        {"unknown flag", [&] { return WideCharToMultiByte(CP_UTF8, 0x1234, u"a", 1, small, 4, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
    };
    for (const auto& b : bad) {
        SetLastError(0);
        EXPECT_EQ(b.call(), 0) << b.what;
        EXPECT_EQ(GetLastError(), b.error) << b.what;
    }
}

TEST(CodePages, IllFormedInputIsReplacedUnlessRefused) {
    WCHAR wide[4];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3(", 2, wide, 4), 2);
    EXPECT_EQ(std::u16string(wide, 2), u"\uFFFD(");
    char narrow[8];
    BOOL usedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\xD800x", 2, narrow, 8, nullptr, &usedDefault), 4);
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(std::string(narrow, 4), "\xEF\xBF\xBDx");
}

TEST(CodePages, Windows1252) {
    WCHAR wide[4];
    EXPECT_EQ(MultiByteToWideChar(CP_1252, 0, "\x80\xC4\x9F", 3, wide, 4), 3);
    EXPECT_EQ(std::u16string(wide, 3), u"\u20ac\u00c4\u0178");
    char narrow[4];
    BOOL usedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_1252, 0, u"\u00c4\u4e2d\u20ac", 3, narrow, 4, nullptr, &usedDefault), 3);
    EXPECT_EQ(std::string(narrow, 3), "\xC4?\x80");
    EXPECT_TRUE(usedDefault);
}

TEST(CodePages, RuntimeConversionsCutAtCharacters) {
    EXPECT_EQ(wcstombs(nullptr, u"a\u00e9\u4e2d", 0), 6u);
    char narrow[8];
    std::memset(narrow, 'x', sizeof narrow);
    EXPECT_EQ(wcstombs(narrow, u"a\u00e9\u4e2d", 5), 3u);  // the 3-byte character does not fit whole
    EXPECT_STREQ(narrow, "a\xC3\xA9");
    EXPECT_EQ(wcstombs(narrow, u"ab", 2), 2u);  // exactly full: no NUL
    EXPECT_EQ(std::string(narrow, 2), "ab");
    EXPECT_EQ(mbstowcs(static_cast<WCHAR*>(nullptr), "\xF0\x9F\x98\x80z", 0), 3u);  // glibc has the wchar_t form
    WCHAR wide[4];
    EXPECT_EQ(mbstowcs(wide, "\xF0\x9F\x98\x80z", 1), 0u);  // a surrogate pair is not split
    EXPECT_EQ(mbstowcs(wide, "\xF0\x9F\x98\x80z", 4), 3u);
    EXPECT_EQ(std::u16string(wide), u"\U0001F600z");
}

}  // namespace
