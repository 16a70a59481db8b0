#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

class PathNames : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::create_directories(root_.driveC() / "Kit/bin");
        fs::current_path(root_.driveC() / "Kit");
    }
    void TearDown() override { fs::current_path(previous_); }

    testsupport::ScopedMachineRoot root_;
    fs::path previous_;
};

TEST_F(PathNames, FullPathNames) {
    struct Case {
        std::u16string name, full, filePart;
    };
    const Case cases[] = {
        {u"setup.ini", u"C:\\Kit\\setup.ini", u"setup.ini"},
        {u".\\bin\\..\\x.dll", u"C:\\Kit\\x.dll", u"x.dll"},
        {u"..\\..\\..", u"C:\\", u""},
        {u"\\Windows", u"C:\\Windows", u"Windows"},
        {u"z:/usr//lib/", u"Z:\\usr\\lib\\", u""},
        {u"D:\\Missing\\Drive", u"D:\\Missing\\Drive", u"Drive"},  // text only: no drive needs to exist
    };
    for (const auto& c : cases) {
        WCHAR buffer[MAX_PATH];
        LPWSTR filePart = nullptr;
        EXPECT_EQ(GetFullPathNameW(c.name.c_str(), MAX_PATH, buffer, &filePart), c.full.size()) << win::toUtf8(c.name);
        EXPECT_EQ(std::u16string(buffer), c.full);
        EXPECT_EQ(filePart ? std::u16string(filePart) : u"", c.filePart) << win::toUtf8(c.name);
    }
    WCHAR small[4];
    EXPECT_EQ(GetFullPathNameW(u"setup.ini", 4, small, nullptr), 17u);
    SetLastError(0);
    EXPECT_EQ(GetFullPathNameW(u"", MAX_PATH, small, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

    WCHAR* full = _wfullpath(nullptr, u"bin", 0);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(std::u16string(full), u"C:\\Kit\\bin");
    free(full);
    WCHAR tight[8];
    EXPECT_EQ(_wfullpath(tight, u"bin", 8), nullptr);
    EXPECT_EQ(errno, ERANGE);
}

TEST_F(PathNames, ShortNamesDrivesAndSpace) {
    WCHAR buffer[MAX_PATH];
    EXPECT_EQ(GetShortPathNameW(u"C:\\kit\\BIN", buffer, MAX_PATH), 10u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\kit\\BIN");
    SetLastError(0);
    EXPECT_EQ(GetShortPathNameW(u"C:\\Kit\\none", buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"z:"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(nullptr), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeW(u"C:\\Kit"), DRIVE_NO_ROOT_DIR);

    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &sectors, &bytes, &freeClusters, &clusters));
    EXPECT_EQ(bytes, 512u);
    EXPECT_GE(sectors, 1u);
    EXPECT_GT(clusters, 0u);
    EXPECT_LE(freeClusters, clusters);
    EXPECT_FALSE(GetDiskFreeSpaceW(u"Q:\\", &sectors, &bytes, &freeClusters, &clusters));
}

TEST_F(PathNames, RuntimeFileCalls) {
    EXPECT_EQ(_wmkdir(u"Logs"), 0);
    EXPECT_EQ(_wmkdir(u"logs"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(_wchdir(u"LOGS"), 0);
    WCHAR* current = _wgetcwd(nullptr, 0);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(std::u16string(current), u"C:\\Kit\\Logs");
    free(current);
    WCHAR tiny[4];
    EXPECT_EQ(_wgetcwd(tiny, 4), nullptr);
    EXPECT_EQ(errno, ERANGE);

    std::ofstream(root_.driveC() / "Kit/Logs/a.log") << "x";
    EXPECT_EQ(_wrename(u"a.log", u"b.log"), 0);
    EXPECT_EQ(_wremove(u"B.LOG"), 0);
    EXPECT_EQ(_wremove(u"b.log"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_wchdir(u".."), 0);
    EXPECT_EQ(_wrmdir(u"Logs"), 0);
    EXPECT_EQ(_wchdir(u"Logs"), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
