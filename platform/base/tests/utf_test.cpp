#include <gtest/gtest.h>

#include "win/text.h"

TEST(Utf, RoundTripsAndReplacesIllFormedInput) {
    const std::u16string wide = u"a\u00e9\u20ac\U0001F600z";
    EXPECT_EQ(win::toUtf8(wide), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    EXPECT_EQ(win::toUtf16(win::toUtf8(wide)), wide);

    struct Case {
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {"\xC3", u"\uFFFD"},              // truncated sequence
        {"\x80x", u"\uFFFDx"},            // stray continuation byte
        {"\xC0\xAF", u"\uFFFD\uFFFD"},    // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(win::toUtf16(c.narrow), c.wide) << c.narrow.size();
    EXPECT_EQ(win::toUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Utf, WideCopyKeepsNullApart) {
    EXPECT_EQ(win::WideCopy(nullptr).get(), nullptr);
    EXPECT_EQ(std::u16string(win::WideCopy("").get()), u"");
    EXPECT_EQ(std::u16string(win::WideCopy("caf\xC3\xA9").get()), u"caf\u00E9");
}
