/*
 * Tests GetTempFileNameW and GetTempPathW inside a scoped machine root: the form of the names,
 * numbers chosen by the caller, error codes, and that the names stay unique under many threads and
 * forked processes. Another test fills a folder with all 0xFFFF names to check the failure when
 * none is left.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

// Counts the entries directly in the folder, without descending into subfolders.
size_t filesIn(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(TempFiles, NamesTakeTheWindowsForm) {
    testsupport::ScopedMachineRoot root;
    WCHAR name[MAX_PATH];
    // A unique number of 0 asks the function to choose the number and create the file. Only the
    // first three prefix characters are used, as the pattern "TRP" below shows.
    UINT unique = GetTempFileNameW(u"C:\\TEMP", u"TRPX", 0, name);
    ASSERT_NE(unique, 0u);
    std::string text = win::toUtf8(name);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(C:\\TEMP\\TRP[0-9A-F]{1,4}\.TMP)"))) << text;
    // The name's digits are the returned number in upper-case hex, with no leading zeros.
    EXPECT_EQ(text, win::toUtf8(win::format(u"C:\\TEMP\\TRP%X.TMP", unique)));
    auto host = win::hostPath(name);
    ASSERT_TRUE(host);
    EXPECT_TRUE(fs::is_regular_file(*host));
    EXPECT_EQ(fs::file_size(*host), 0u);

    // A number chosen by the caller makes the name only.
    EXPECT_EQ(GetTempFileNameW(u"C:\\TEMP\\", u"ab", 0x1A2B, name), 0x1A2Bu);
    // The trailing backslash of the folder is not doubled in the name.
    EXPECT_EQ(win::toUtf8(name), "C:\\TEMP\\ab1A2B.TMP");
    EXPECT_FALSE(fs::exists(root.driveC() / "TEMP/ab1A2B.TMP"));
    // Only the low 16 bits of the number are kept, 0x12345 → 0x2345, and a null prefix adds
    // nothing before the digits.
    EXPECT_EQ(GetTempFileNameW(u"C:\\TEMP", nullptr, 0x12345, name), 0x2345u);
    EXPECT_EQ(win::toUtf8(name), "C:\\TEMP\\2345.TMP");

    SetLastError(0);
    EXPECT_EQ(GetTempFileNameW(u"C:\\Missing", u"TRP", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_EQ(GetTempFileNameW(nullptr, u"TRP", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetTempFileNameW(u"K:\\", u"TRP", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    WCHAR path[MAX_PATH];
    // The temp path keeps its trailing backslash: "C:\TEMP\" is 8 characters, and a short buffer
    // returns 8 + 1 = 9 for the NUL.
    EXPECT_EQ(GetTempPathW(MAX_PATH, path), 8u);
    EXPECT_EQ(win::toUtf8(path), "C:\\TEMP\\");
    EXPECT_EQ(GetTempPathW(3, path), 9u);
}

// 8 threads each make 150 names, 1200 in all. Every call must succeed with a distinct name and a
// file of its own.
TEST(TempFiles, UniqueAcrossThreads) {
    testsupport::ScopedMachineRoot root;
    constexpr int threads = 8, perThread = 150;
    std::mutex mutex;
    std::set<std::u16string> names;
    int failures = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                WCHAR name[MAX_PATH];
                UINT unique = GetTempFileNameW(u"C:\\TEMP", u"TRP", 0, name);
                // One lock guards both the failure count and the set, because the workers share
                // them.
                std::lock_guard lock(mutex);
                if (unique == 0) ++failures;
                else names.insert(name);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(names.size(), size_t(threads * perThread));
    EXPECT_EQ(filesIn(root.driveC() / "TEMP"), size_t(threads * perThread));
}

// 4 forked children each make 200 files. Each child reports only through its exit status, 0 when
// none of its calls failed.
TEST(TempFiles, UniqueAcrossProcesses) {
    testsupport::ScopedMachineRoot root;
    constexpr int processes = 4, perProcess = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < perProcess; ++i) {
                WCHAR name[MAX_PATH];
                if (GetTempFileNameW(u"C:\\TEMP", u"TRP", 0, name) == 0) ++failures;
            }
            // _exit leaves the child without running the test framework's exit handlers in the
            // copied process.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every call created a file of its own.
    EXPECT_EQ(filesIn(root.driveC() / "TEMP"), size_t(processes * perProcess));
}

TEST(TempFiles, FailsWhenEveryNameIsTaken) {
    testsupport::ScopedMachineRoot root;
    fs::path folder = root.driveC() / "full";
    fs::create_directories(folder);
    // Creates F1.TMP through FFFF.TMP, one file for each nonzero 16-bit number. Number 0 is left
    // out, so the failure expected below means 0 is never tried as a name.
    for (UINT n = 1; n <= 0xFFFF; ++n) std::ofstream(folder / win::toUtf8(win::format(u"F%X.TMP", n)));
    WCHAR name[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameW(u"C:\\full", u"F", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

}  // namespace
