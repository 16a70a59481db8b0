#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

class FindFiles : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        data_ = root_.driveC() / "Quenta/Data";
        fs::create_directories(data_ / "Sub");
        for (const char* name : {"TRP1.TMP", "trp2.tmp", "TRPA.TMP", "other.txt", "README"})
            std::ofstream(data_ / name) << name;
    }
    void TearDown() override { fs::current_path(previous_); }

    // Every name a search returns, in order.
    std::vector<std::string> find(const std::u16string& pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return names;
        do names.push_back(win::toUtf8(data.cFileName));
        while (FindNextFileW(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return names;
    }

    testsupport::ScopedMachineRoot root_;
    fs::path data_;
    fs::path previous_;
};

TEST_F(FindFiles, PatternsSelectAndOrderTheEntries) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(find(u"C:\\quenta\\DATA\\TRP*.TMP"), (Names{"TRP1.TMP", "trp2.tmp", "TRPA.TMP"}));
    EXPECT_EQ(find(u"C:/Quenta/Data/*.*"), (Names{".", "..", "other.txt", "README", "Sub", "TRP1.TMP", "trp2.tmp", "TRPA.TMP"}));
    EXPECT_EQ(find(u"C:\\Quenta\\Data\\*."), (Names{".", "..", "README", "Sub"}));
    EXPECT_EQ(find(u"C:\\Quenta\\Data\\readme"), (Names{"README"}));
    EXPECT_EQ(find(u"C:\\*"), (Names{"Program Files", "Quenta", "TEMP", "WINDOWS"}));  // no dots at a drive root
    fs::current_path(data_);
    EXPECT_EQ(find(u"*.txt"), (Names{"other.txt"}));
}

TEST_F(FindFiles, EntriesDescribeTheFiles) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(u"C:\\Quenta\\Data\\Sub", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    h = FindFirstFileW(u"C:\\Quenta\\Data\\other.txt", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(data.nFileSizeLow, 9u);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    FindClose(h);
}

TEST_F(FindFiles, FailuresGiveWindowsErrors) {
    struct Case {
        std::u16string pattern;
        DWORD error;
    };
    const Case cases[] = {
        {u"C:\\Quenta\\Data\\*.xyz", ERROR_FILE_NOT_FOUND},
        {u"C:\\Quenta\\Missing\\*", ERROR_PATH_NOT_FOUND},
        {u"C:\\Quenta\\Data\\", ERROR_FILE_NOT_FOUND},
        {u"R:\\*", ERROR_PATH_NOT_FOUND},
        {u"C:\\Quenta\\Da*a\\x", ERROR_INVALID_NAME},
    };
    WIN32_FIND_DATAW data;
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindFirstFileW(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << win::toUtf8(c.pattern);
        EXPECT_EQ(GetLastError(), c.error) << win::toUtf8(c.pattern);
    }
    EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A file handle is not a search handle.
    HANDLE file = CreateFileW(u"C:\\Quenta\\Data\\README", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(FindClose(file));
    EXPECT_TRUE(CloseHandle(file));
}

}  // namespace
