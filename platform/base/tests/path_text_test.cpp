#include <gtest/gtest.h>

#include "win/text.h"

namespace {

TEST(PathText, SplitAndJoin) {
    struct Case {
        std::u16string path, drive, dir, fname, ext;
    };
    const Case cases[] = {
        {u"C:\\Program Files\\Kit\\setup.ini", u"C:", u"\\Program Files\\Kit\\", u"setup", u".ini"},
        {u"c:/a/b.tar.gz", u"c:", u"/a/", u"b.tar", u".gz"},
        {u"name", u"", u"", u"name", u""},
        {u"C:name.txt", u"C:", u"", u"name", u".txt"},
        {u"\\dir.d\\file", u"", u"\\dir.d\\", u"file", u""},
        {u"C:\\dir\\", u"C:", u"\\dir\\", u"", u""},
        {u".profile", u"", u"", u"", u".profile"},
        {u"", u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        WCHAR drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _wsplitpath(c.path.c_str(), drive, dir, fname, ext);
        EXPECT_EQ(std::u16string(drive), c.drive) << win::toUtf8(c.path);
        EXPECT_EQ(std::u16string(dir), c.dir) << win::toUtf8(c.path);
        EXPECT_EQ(std::u16string(fname), c.fname) << win::toUtf8(c.path);
        EXPECT_EQ(std::u16string(ext), c.ext) << win::toUtf8(c.path);
        WCHAR joined[_MAX_PATH];
        _wmakepath(joined, drive, dir, fname, ext);
        EXPECT_EQ(std::u16string(joined), c.path);
    }
    WCHAR fname[_MAX_FNAME];
    _wsplitpath(u"D:\\x\\only.name", nullptr, nullptr, fname, nullptr);  // parts may be left out
    EXPECT_EQ(std::u16string(fname), u"only");

    WCHAR joined[_MAX_PATH];
    _wmakepath(joined, u"D", u"\\dir", u"file", u"txt");  // the colon, the backslash and the dot are added
    EXPECT_EQ(std::u16string(joined), u"D:\\dir\\file.txt");
    _wmakepath(joined, nullptr, nullptr, u"file", nullptr);
    EXPECT_EQ(std::u16string(joined), u"file");
    std::u16string longName(400, u'n');
    _wmakepath(joined, u"C:", u"\\", longName.c_str(), u".x");
    EXPECT_EQ(wcslen(joined), _MAX_PATH - 1);  // cut, never past the buffer
}

TEST(PathText, ComponentsDropEmptyOnes) {
    using Parts = std::vector<std::u16string_view>;
    EXPECT_EQ(win::pathComponents(u"SOFTWARE\\Kit\\Settings"), (Parts{u"SOFTWARE", u"Kit", u"Settings"}));
    EXPECT_EQ(win::pathComponents(u"\\StringFileInfo\\\\040904B0\\"), (Parts{u"StringFileInfo", u"040904B0"}));
    EXPECT_EQ(win::pathComponents(u"a/b"), (Parts{u"a/b"}));  // only the backslash separates
    EXPECT_TRUE(win::pathComponents(u"\\").empty());
    EXPECT_TRUE(win::pathComponents(u"").empty());
}

}  // namespace
