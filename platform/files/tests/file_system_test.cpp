#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

class FileSystem : public ::testing::Test {
protected:
    fs::path host(const char* name) { return root_.driveC() / name; }
    void write(const char* name, const std::string& data) { std::ofstream(host(name), std::ios::binary) << data; }
    std::string contents(const char* name) {
        std::ifstream in(host(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool fails(BOOL result, DWORD error) { return !result && GetLastError() == error; }

    testsupport::ScopedMachineRoot root_;
};

TEST_F(FileSystem, DeleteFile) {
    write("a.txt", "x");
    EXPECT_TRUE(DeleteFileW(u"c:\\A.TXT"));
    EXPECT_FALSE(fs::exists(host("a.txt")));
    EXPECT_TRUE(fails(DeleteFileW(u"C:\\a.txt"), ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(fails(DeleteFileW(u"C:\\no\\a.txt"), ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(fails(DeleteFileW(u"C:\\TEMP"), ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fails(DeleteFileW(nullptr), ERROR_INVALID_PARAMETER));
    write("ro.txt", "x");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(fails(DeleteFileW(u"C:\\ro.txt"), ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));
}

TEST_F(FileSystem, CopyFile) {
    write("src.txt", "payload");
    timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
    utimensat(AT_FDCWD, host("src.txt").c_str(), times, 0);
    EXPECT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", TRUE));
    EXPECT_EQ(contents("dst.txt"), "payload");
    struct stat info;
    stat(host("dst.txt").c_str(), &info);
    EXPECT_EQ(info.st_mtim.tv_sec, 1300000000);  // the last write time travels with the copy

    write("src.txt", "second");
    EXPECT_TRUE(fails(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", TRUE), ERROR_FILE_EXISTS));
    EXPECT_EQ(contents("dst.txt"), "payload");
    EXPECT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\DST.TXT", FALSE));
    EXPECT_EQ(contents("dst.txt"), "second");
    EXPECT_FALSE(fs::exists(host("DST.TXT")));

    EXPECT_TRUE(fails(CopyFileW(u"C:\\missing", u"C:\\x", FALSE), ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(fails(CopyFileW(u"C:\\src.txt", u"C:\\no\\x", FALSE), ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(fails(CopyFileW(u"C:\\src.txt", u"C:\\src.txt", FALSE), ERROR_SHARING_VIOLATION));
    EXPECT_EQ(contents("src.txt"), "second");
    SetFileAttributesW(u"C:\\dst.txt", FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(fails(CopyFileW(u"C:\\src.txt", u"C:\\dst.txt", FALSE), ERROR_ACCESS_DENIED));
}

TEST_F(FileSystem, MoveFile) {
    write("m1.txt", "one");
    write("m2.txt", "two");
    EXPECT_TRUE(fails(MoveFileW(u"C:\\m1.txt", u"C:\\m2.txt"), ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(u"C:\\m1.txt", u"C:\\m2.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(contents("m2.txt"), "one");
    EXPECT_FALSE(fs::exists(host("m1.txt")));
    EXPECT_TRUE(MoveFileW(u"C:\\M2.TXT", u"C:\\TEMP\\moved.txt"));
    EXPECT_TRUE(fs::exists(host("TEMP/moved.txt")));
    EXPECT_TRUE(fails(MoveFileW(u"C:\\m1.txt", u"C:\\x.txt"), ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(fails(MoveFileExW(u"C:\\TEMP\\moved.txt", nullptr, 0), ERROR_INVALID_PARAMETER));
    // A change of case renames the file.
    EXPECT_TRUE(MoveFileW(u"C:\\TEMP\\moved.txt", u"C:\\temp\\MOVED.TXT"));
    EXPECT_TRUE(fs::exists(host("TEMP/MOVED.TXT")));
    EXPECT_FALSE(fs::exists(host("TEMP/moved.txt")));
    // A folder moves too.
    fs::create_directories(host("dir/sub"));
    EXPECT_TRUE(MoveFileW(u"C:\\dir", u"C:\\renamed"));
    EXPECT_TRUE(fs::is_directory(host("renamed/sub")));
}

TEST_F(FileSystem, Directories) {
    EXPECT_TRUE(CreateDirectoryW(u"C:\\New", nullptr));
    EXPECT_TRUE(fails(CreateDirectoryW(u"C:\\NEW", nullptr), ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(fails(CreateDirectoryW(u"C:\\a\\b", nullptr), ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(fails(CreateDirectoryW(u"Y:\\a", nullptr), ERROR_PATH_NOT_FOUND));
    write("New/f.txt", "x");
    EXPECT_TRUE(fails(RemoveDirectoryW(u"C:\\new"), ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(fails(RemoveDirectoryW(u"C:\\new\\f.txt"), ERROR_DIRECTORY));
    EXPECT_TRUE(fails(RemoveDirectoryW(u"C:\\missing"), ERROR_FILE_NOT_FOUND));
    fs::remove(host("New/f.txt"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\new"));
    EXPECT_FALSE(fs::exists(host("New")));
}

TEST_F(FileSystem, Attributes) {
    write("f.txt", "12345");
    EXPECT_EQ(GetFileAttributesW(u"C:\\F.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(u"C:\\TEMP"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"C:\\none\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"M:\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_TRUE(SetFileAttributesW(u"C:\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesW(u"C:\\f.txt"), FILE_ATTRIBUTE_READONLY);
    struct stat info;
    stat(host("f.txt").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0222, 0u);
    EXPECT_TRUE(SetFileAttributesW(u"C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(fails(SetFileAttributesW(u"C:\\none", FILE_ATTRIBUTE_NORMAL), ERROR_FILE_NOT_FOUND));

    WIN32_FILE_ATTRIBUTE_DATA data;
    EXPECT_TRUE(GetFileAttributesExW(u"C:\\f.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(fails(GetFileAttributesExW(u"C:\\f.txt", GetFileExMaxInfoLevel, &data), ERROR_INVALID_LEVEL));
}

}  // namespace
