#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

class PathTranslation : public ::testing::Test {
protected:
    void SetUp() override { previous_ = fs::current_path(); }
    void TearDown() override { fs::current_path(previous_); }

    testsupport::ScopedMachineRoot root_;
    fs::path previous_;
};

TEST(MachineRoot, FollowsTheEnvironmentAtEachCall) {
    {
        testsupport::ScopedMachineRoot root;
        EXPECT_EQ(win::machineRoot(), root.path());
    }
    const char* saved = getenv("ORVIK_ROOT");
    std::string keep = saved ? saved : "";
    unsetenv("ORVIK_ROOT");
    EXPECT_EQ(win::machineRoot(), fs::path("/var/lib/orvik"));
    if (saved) setenv("ORVIK_ROOT", keep.c_str(), 1);
}

TEST_F(PathTranslation, AbsolutePathsMapToTheirDrives) {
    struct Case {
        std::u16string windows;
        fs::path expected;  // empty: relative to drive_c
    };
    fs::path c = root_.driveC();
    const Case cases[] = {
        {u"C:\\a\\b.txt", c / "a/b.txt"},
        {u"c:/a/b.txt", c / "a/b.txt"},
        {u"C:\\a\\\\b\\", c / "a/b"},
        {u"C:\\a\\..\\b\\.\\c", c / "b/c"},
        {u"C:\\..\\..\\x", c / "x"},
        {u"C:\\", c},
        {u"Z:\\tmp\\x", "/tmp/x"},
        {u"z:/", "/"},
        {u"\\\\?\\C:\\a", c / "a"},
    };
    for (const auto& test : cases) {
        auto host = win::hostPath(test.windows);
        ASSERT_TRUE(host) << win::toUtf8(test.windows);
        EXPECT_EQ(*host, test.expected) << win::toUtf8(test.windows);
    }
}

TEST_F(PathTranslation, BadPathsFailWithTheWindowsError) {
    struct Case {
        std::u16string windows;
        DWORD error;
    };
    const Case cases[] = {
        {u"D:\\data", ERROR_PATH_NOT_FOUND},
        {u"", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\file", ERROR_BAD_NETPATH},
        {u"C:\\a<b", ERROR_INVALID_NAME},
        {u"C:\\a\\b?c", ERROR_INVALID_NAME},
        {u"C:\\" + std::u16string(300, u'x'), ERROR_FILENAME_EXCED_RANGE},
        {u"C:\\" + std::u16string(200, u'x') + u"\\" + std::u16string(100, u'y'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& test : cases) {
        SetLastError(0);
        EXPECT_FALSE(win::hostPath(test.windows)) << win::toUtf8(test.windows);
        EXPECT_EQ(GetLastError(), test.error) << win::toUtf8(test.windows);
    }
    EXPECT_TRUE(win::hostPath(u"\\\\?\\C:\\" + std::u16string(200, u'x') + u"\\" + std::u16string(100, u'y')));
}

TEST_F(PathTranslation, RelativePathsFollowTheCurrentDirectory) {
    fs::create_directories(root_.driveC() / "work");
    fs::current_path(root_.driveC() / "work");
    fs::path c = root_.driveC();
    EXPECT_EQ(*win::hostPath(u"x\\y"), c / "work/x/y");
    EXPECT_EQ(*win::hostPath(u".\\x"), c / "work/x");
    EXPECT_EQ(*win::hostPath(u"..\\x"), c / "x");
    EXPECT_EQ(*win::hostPath(u"\\x"), c / "x");
    EXPECT_EQ(*win::hostPath(u"C:x"), c / "work/x");
    EXPECT_EQ(*win::hostPath(u"Z:x"), fs::path("/x"));
}

TEST_F(PathTranslation, ExistingComponentsAreFoundWithoutRegardToCase) {
    fs::path data = root_.driveC() / "Program Files/Quenta/Data";
    fs::create_directories(data);
    std::ofstream(data / "Trap.TMP") << "x";
    EXPECT_EQ(*win::hostPath(u"C:\\PROGRAM FILES\\quenta\\DATA\\trap.tmp"), data / "Trap.TMP");
    // A missing component keeps the given case, and so does everything below it.
    EXPECT_EQ(*win::hostPath(u"c:\\program files\\QUENTA\\New\\Sub"), root_.driveC() / "Program Files/Quenta/New/Sub");
    // An exact match wins over a name that differs only in case.
    fs::create_directories(root_.driveC() / "dir");
    fs::create_directories(root_.driveC() / "DIR");
    EXPECT_EQ(*win::hostPath(u"C:\\DIR"), root_.driveC() / "DIR");
    EXPECT_EQ(*win::hostPath(u"C:\\dir"), root_.driveC() / "dir");
    EXPECT_EQ(*win::hostPath(u"C:\\Dir"), root_.driveC() / "DIR");  // the least of the candidates
    // Non-ASCII names fold too.
    fs::create_directories(root_.driveC() / u8"Ärger");
    EXPECT_EQ(*win::hostPath(u"C:\\äRGER"), root_.driveC() / u8"Ärger");
}

TEST_F(PathTranslation, HostPathsComeBackInWindowsForm) {
    struct Case {
        fs::path host;
        std::u16string windows;
    };
    const Case cases[] = {
        {root_.driveC() / "a/b.txt", u"C:\\a\\b.txt"},
        {root_.driveC(), u"C:\\"},
        {root_.driveC() / "a/../b/", u"C:\\b"},
        {"/", u"Z:\\"},
        {"/usr/lib", u"Z:\\usr\\lib"},
        {root_.path() / "registry.db", u"Z:" + win::toUtf16(root_.path().string()) + u"\\registry.db"},
    };
    for (const auto& test : cases) {
        std::u16string expected = test.windows;
        if (expected.rfind(u"Z:/", 0) == 0)
            for (auto& ch : expected)
                if (ch == u'/') ch = u'\\';
        EXPECT_EQ(win::toUtf8(win::windowsPath(test.host)), win::toUtf8(expected)) << test.host;
        EXPECT_EQ(*win::hostPath(expected), test.host.lexically_normal().string().back() == '/'
                                                ? test.host.lexically_normal().parent_path()
                                                : test.host.lexically_normal());
    }
    fs::current_path(root_.driveC());
    EXPECT_EQ(win::toUtf8(win::windowsPath("x")), "C:\\x");
}

}  // namespace
