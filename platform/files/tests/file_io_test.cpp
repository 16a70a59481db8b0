#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

class FileIo : public ::testing::Test {
protected:
    std::u16string path(const char* name) { return u"C:\\TEMP\\" + win::toUtf16(name); }
    fs::path host(const char* name) { return root_.driveC() / "TEMP" / name; }
    void write(const char* name, const std::string& data) { std::ofstream(host(name), std::ios::binary) << data; }
    std::string contents(const char* name) {
        std::ifstream in(host(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    testsupport::ScopedMachineRoot root_;
};

TEST_F(FileIo, DispositionsFollowWindows) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;  // after the call
        const char* afterwards;  // file contents, or null when there is no file
    };
    const Case cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        fs::remove(host("d.txt"));
        if (c.exists) write("d.txt", "old");
        SetLastError(ERROR_SUCCESS);
        HANDLE h = CreateFileW(path("d.txt").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists;
        EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.exists;
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        if (c.afterwards) {
            EXPECT_EQ(contents("d.txt"), c.afterwards) << c.disposition << " " << c.exists;
        } else {
            EXPECT_FALSE(fs::exists(host("d.txt")));
        }
    }
}

TEST_F(FileIo, ReadWriteSeekAndSize) {
    HANDLE h = CreateFileW(path("io.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buffer[16] = {};
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "world");
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(done, 0u);

    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 6);
    SetLastError(0);
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

    // Beyond 4 GiB through the high part (a sparse file).
    LONG distanceHigh = 1;
    EXPECT_EQ(SetFilePointer(h, 16, &distanceHigh, FILE_BEGIN), 16u);
    EXPECT_EQ(distanceHigh, 1);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(contents("io.bin"), "hello ");
}

TEST_F(FileIo, TimesComeFromTheHost) {
    write("t.txt", "x");
    timespec times[2] = {{1000000000, 0}, {1500000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, host("t.txt").c_str(), times, 0), 0);
    HANDLE h = CreateFileW(path("t.txt").c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME created, accessed, written;
    EXPECT_TRUE(GetFileTime(h, &created, &accessed, &written));
    auto ticks = [](FILETIME t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    EXPECT_EQ(ticks(accessed), (1000000000ull + 11644473600ull) * 10000000ull);
    EXPECT_EQ(ticks(written), (1500000000ull + 11644473600ull) * 10000000ull + 5000000ull);
    EXPECT_NE(ticks(created), 0u);
    // A handle without read or write access still tells size and times, but reads nothing.
    char byte;
    DWORD done;
    EXPECT_FALSE(ReadFile(h, &byte, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileSize(h, nullptr), 1u);
    CloseHandle(h);
}

TEST_F(FileIo, ReadOnlyFilesRefuseWritesForEveryUser) {
    write("ro.txt", "keep");
    chmod(host("ro.txt").c_str(), 0444);
    for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        SetLastError(0);
        EXPECT_EQ(CreateFileW(path("ro.txt").c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(contents("ro.txt"), "keep");
    HANDLE h = CreateFileW(path("RO.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done;
    EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);

    // Created read-only: writable through this handle, read-only afterwards.
    h = CreateFileW(path("new-ro.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFile(h, "data", 4, &done, nullptr));
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(path("new-ro.txt").c_str()), FILE_ATTRIBUTE_READONLY);
}

TEST_F(FileIo, DeleteOnCloseAndFolders) {
    HANDLE h = CreateFileW(path("gone.tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE copy;
    ASSERT_TRUE(DuplicateHandle(nullptr, h, nullptr, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(h);
    EXPECT_TRUE(fs::exists(host("gone.tmp")));  // the object lives while a handle does
    CloseHandle(copy);
    EXPECT_FALSE(fs::exists(host("gone.tmp")));

    EXPECT_EQ(CreateFileW(u"C:\\TEMP", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    h = CreateFileW(u"C:\\TEMP", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(FileIo, BadInputGetsTheWindowsError) {
    struct Case {
        const char* name;
        DWORD access, disposition;
        DWORD error;
    };
    const Case cases[] = {
        {"C:\\x", GENERIC_READ, 9, ERROR_INVALID_PARAMETER},
        {"C:\\TEMP\\x", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},  // truncation needs write access
        {"Q:\\x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"C:\\nope\\x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"C:\\nope\\x", GENERIC_WRITE, CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {"C:\\TEMP\\missing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"C:\\TEMP\\*", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {"\\\\server\\share\\x", GENERIC_READ, OPEN_EXISTING, ERROR_BAD_NETPATH},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateFileW(win::toUtf16(c.name).c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    char buffer[4];
    DWORD done;
    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(uintptr_t(0x4242))}) {
        SetLastError(0);
        EXPECT_FALSE(ReadFile(bad, buffer, 4, &done, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(WriteFile(bad, buffer, 4, &done, nullptr));
        EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(GetFileTime(bad, nullptr, nullptr, nullptr));
        EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    }
    HANDLE h = CreateFileW(path("n.txt").c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    SetLastError(0);
    EXPECT_FALSE(ReadFile(h, buffer, 4, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ReadFile(h, nullptr, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    CloseHandle(h);
}

TEST_F(FileIo, NulDevice) {
    HANDLE h = CreateFileW(u"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done;
    EXPECT_TRUE(WriteFile(h, "discarded", 9, &done, nullptr));
    EXPECT_EQ(done, 9u);
    CloseHandle(h);
}

TEST(PipeHandles, BrokenPipesReportWindowsErrors) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    HANDLE readEnd = win::insertHandle(std::make_shared<win::FileObject>(fds[0]));
    HANDLE writeEnd = win::insertHandle(std::make_shared<win::FileObject>(fds[1]));
    DWORD done;
    EXPECT_TRUE(WriteFile(writeEnd, "ping", 4, &done, nullptr));
    char buffer[16];
    EXPECT_TRUE(ReadFile(readEnd, buffer, sizeof buffer, &done, nullptr));  // what is there, without waiting for more
    EXPECT_EQ(std::string(buffer, done), "ping");
    EXPECT_TRUE(WriteFile(writeEnd, "last", 4, &done, nullptr));
    CloseHandle(writeEnd);
    EXPECT_TRUE(ReadFile(readEnd, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "last");
    SetLastError(0);
    EXPECT_FALSE(ReadFile(readEnd, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(done, 0u);
    CloseHandle(readEnd);

    // Writing after the reader has gone fails; the process does not die of SIGPIPE.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    writeEnd = win::insertHandle(std::make_shared<win::FileObject>(fds[1]));
    close(fds[0]);
    EXPECT_FALSE(WriteFile(writeEnd, "lost", 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    CloseHandle(writeEnd);
}

}  // namespace
