#include <gtest/gtest.h>

#include "Path.h"
#include "UniStrng.h"
#include "Winutils.h"

namespace {

// Every character is 10 units wide.
int fixedWidth(std::u16string_view text) { return static_cast<int>(text.size()) * 10; }

TEST(NumberToText, GroupsDigitsButNeverAfterTheMinus) {
    const std::tuple<LONG, bool, std::u16string> cases[] = {
        {1234567, true, u"1,234,567"}, {-123, true, u"-123"},   {-1234, true, u"-1,234"},
        {0, true, u"0"},               {123456, true, u"123,456"}, {1234567, false, u"1234567"},
        {-2147483647 - 1, true, u"-2,147,483,648"},
    };
    for (const auto& [value, grouping, text] : cases) EXPECT_EQ(NumberToText(value, grouping), text) << value;
}

TEST(FitToWidth, TextsAreCutBehindAnEllipsis) {
    EXPECT_EQ(FitTextToWidth(u"short", 100, fixedWidth), u"short");
    EXPECT_EQ(FitTextToWidth(u"a longer text", 100, fixedWidth), u"a long... ");
    EXPECT_EQ(FitTextToWidth(u"a longer text", 30, fixedWidth), u"");
}

TEST(FitToWidth, PathsKeepTheirHeadAndTheShortestTailThatFits) {
    const std::u16string path = u"c:\\program files\\vendor\\product\\file.txt";
    const std::u16string unc = u"\\\\server\\share\\alpha\\beta\\file.txt";
    const std::tuple<std::u16string, int, std::u16string> cases[] = {
        {path, 1000, path},
        {path, 250, u"c:\\...\\file.txt"},  // room for "\product\file.txt" too: the shortest tail all the same
        {path, 150, u"c:\\...\\file.txt"},
        {path, 140, u"file.txt"},
        {path, 50, u"file.txt"},  // the last component even when it does not fit
        {unc, 320, u"\\\\server\\share\\...\\file.txt"},
        {unc, 260, u"file.txt"},
        {u"\\\\server\\share\\file.txt", 200, u"file.txt"},  // nothing between the share and the name
        {u"\\\\server\\file.txt", 120, u"file.txt"},
    };
    for (const auto& [text, width, fitted] : cases)
        EXPECT_EQ(FitPathToWidth(text, width, fixedWidth), fitted) << std::string(text.begin(), text.end()) << width;
}

TEST(FitToWidth, DisplayNamesDropLeadingFoldersFirst) {
    CPath path(u"d:\\one\\two\\file.ext");
    EXPECT_EQ(path.GetDisplayName(1000, fixedWidth), u"d:\\one\\two\\file.ext");
    EXPECT_EQ(path.GetDisplayName(190, fixedWidth), u"d:...\\two\\file.ext");
    EXPECT_EQ(path.GetDisplayName(150, fixedWidth), u"d:...\\file.ext");
    EXPECT_EQ(path.GetDisplayName(100, fixedWidth), u"...le.ext");
}

TEST(CharacterBuffers, ConvertBothWays) {
    CUnicodeString wide("Grüße");
    EXPECT_EQ(std::u16string(wide.Get()), u"Grüße");
    CANSIString narrow(u"Grüße");
    EXPECT_STREQ(narrow.Get(), "Grüße");
    EXPECT_EQ(CUnicodeString(static_cast<const char*>(nullptr)).Get(), nullptr);
    EXPECT_TRUE(CUnicodeString(u"").IsEmpty());
}

}  // namespace
