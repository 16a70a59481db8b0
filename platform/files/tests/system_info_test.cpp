/*
 * Tests how the files library shows host state in Windows form inside a scoped machine root: the
 * current directory, the system folders, the computer name, disk space and module file names. The
 * fixture saves the process's working directory before each test and restores it afterwards,
 * because SetCurrentDirectoryW changes the real working directory. The last test starts a probe
 * program through a symbolic link and compares what it prints.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/text.h"

namespace fs = std::filesystem;

namespace {

class SystemInfo : public ::testing::Test {
protected:
    void SetUp() override { previous_ = fs::current_path(); }
    void TearDown() override { fs::current_path(previous_); }

    testsupport::ScopedMachineRoot root_;
    fs::path previous_;
};

TEST_F(SystemInfo, CurrentDirectoryInWindowsForm) {
    // The lower-case path still reaches the host folder "Program Files" under drive C, so drive
    // letters and names are matched without regard to case.
    EXPECT_TRUE(SetCurrentDirectoryW(u"c:\\program files"));
    EXPECT_EQ(fs::current_path(), root_.driveC() / "Program Files");
    WCHAR buffer[MAX_PATH];
    // The return is the length without the NUL: "C:\Program Files" is 3 + 13 = 16 characters.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 16u);
    EXPECT_EQ(win::toUtf8(buffer), "C:\\Program Files");
    EXPECT_EQ(GetCurrentDirectoryW(5, buffer), 17u);  // too small: the size needed with the NUL
    // A zero-length call with no buffer only asks for the size, and gives the same 17 as the short
    // buffer above.
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), 17u);
    EXPECT_TRUE(SetCurrentDirectoryW(u".."));
    // ".." from C:\Program Files lands on the drive root, "C:\", which is 3 characters.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 3u);
    EXPECT_EQ(win::toUtf8(buffer), "C:\\");

    // The last error is cleared first, so each check below sees only the code set by the call that
    // failed.
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\missing"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::ofstream(root_.driveC() / "file.txt") << "x";
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\file.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    // A drive letter with no mapping gives ERROR_PATH_NOT_FOUND, while a missing folder on a known
    // drive gives ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(SetCurrentDirectoryW(u"X:\\"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(SetCurrentDirectoryW(nullptr));
    // None of the failed calls above moved the directory, so it is still the root of drive C.
    EXPECT_EQ(fs::current_path(), root_.driveC());
}

TEST_F(SystemInfo, SystemFolders) {
    WCHAR buffer[MAX_PATH];
    // "C:\WINDOWS" is 10 characters; the system folder below adds "\system32" for 19.
    EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
    EXPECT_EQ(win::toUtf8(buffer), "C:\\WINDOWS");
    EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 19u);
    EXPECT_EQ(win::toUtf8(buffer), "C:\\WINDOWS\\system32");
    // Too small a buffer returns the size needed with the NUL, 19 + 1 = 20, as
    // GetCurrentDirectoryW does.
    EXPECT_EQ(GetSystemDirectoryW(buffer, 4), 20u);
}

// The expected name is the host name up to its first dot, cut to MAX_COMPUTERNAME_LENGTH and
// upper-cased.
TEST_F(SystemInfo, ComputerNameIsTheUpperCaseHostName) {
    char host[256] = {};
    // Passing one byte less than the array leaves the last byte zero, so the name is terminated
    // even if it is cut.
    gethostname(host, sizeof host - 1);
    std::string expected = host;
    expected = expected.substr(0, expected.find('.')).substr(0, MAX_COMPUTERNAME_LENGTH);
    // Each char is cast to unsigned char first, because toupper on a negative char value is
    // undefined.
    for (auto& c : expected) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    WCHAR name[16];
    // The size goes in as the buffer's room in characters; on success it comes back as the name's
    // length without the NUL.
    DWORD size = 16;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(win::toUtf8(name), expected);
    EXPECT_EQ(size, expected.size());
    size = 1;
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameW(name, &size));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    // On overflow the size comes back as the room needed, which counts the NUL.
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_FALSE(GetComputerNameW(name, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    char narrow[16];
    size = 16;
    ASSERT_TRUE(GetComputerNameA(narrow, &size));
    EXPECT_EQ(std::string(narrow), expected);
}

TEST_F(SystemInfo, DiskSpace) {
    ULARGE_INTEGER available, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &available, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(available.QuadPart, free.QuadPart);
    EXPECT_LE(free.QuadPart, total.QuadPart);
    EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr));
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\missing\\", &available, &total, &free));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"P:\\", &available, &total, &free));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(SystemInfo, ModulesAreNamedByTheirLoadBase) {
    WCHAR name[MAX_PATH];
    // A null module names the executable itself.
    DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::string exe = win::toUtf8(name);
    EXPECT_EQ(exe.substr(0, 3), "Z:\\");
    // The last 11 characters must be "files_tests", so the executable's name is reported without
    // any added extension.
    EXPECT_EQ(exe.substr(exe.size() - 11), "files_tests");

    // A module's handle is its load base: the one holding a function of the files library.
    HMODULE library = win::moduleOf(reinterpret_cast<const void*>(&GetModuleFileNameW));
    ASSERT_NE(library, nullptr);
    // The upper-case name finds the library whose file is "libwin_files.so", so module names are
    // looked up without regard to case.
    EXPECT_EQ(GetModuleHandleW(u"LIBWIN_FILES.SO"), library);
    ASSERT_GT(GetModuleFileNameW(library, name, MAX_PATH), 0u);
    EXPECT_TRUE(win::toUtf8(name).ends_with("\\libwin_files.so")) << win::toUtf8(name);
    char narrow[MAX_PATH];
    EXPECT_GT(GetModuleFileNameA(library, narrow, MAX_PATH), 0u);
    EXPECT_TRUE(std::string(narrow).ends_with("\\libwin_files.so"));

    // The executable's own code lies in the module GetModuleHandleW(NULL) names.
    static int local;
    EXPECT_EQ(win::moduleOf(&local), GetModuleHandleW(nullptr));
    EXPECT_EQ(win::moduleOf(nullptr), nullptr);

    // A name that does not fit is cut and terminated, and the buffer size comes back.
    WCHAR small[4];
    SetLastError(0);
    // Four characters hold "Z:\" and its NUL; a cut name returns the buffer size and sets
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(win::toUtf8(small), "Z:\\");
    // A handle that is the load base of no module fails with ERROR_MOD_NOT_FOUND and an empty
    // result.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(uintptr_t(0x1000)), name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleW(u"nothing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// Runs a program and returns what it printed.
std::string outputOf(const fs::path& program) {
    int fds[2];
    // If the pipe cannot be made, the result is an empty string, and the test comparing it fails.
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // In the child, standard output is redirected to the pipe's write end before exec, so
        // everything the program prints reaches the parent.
        dup2(fds[1], 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // _exit is used only when exec fails. It leaves without running the test framework's exit
        // handlers in the copied process.
        _exit(127);
    }
    // The parent closes its copy of the write end. Without this, read would never see end of file
    // and would block after the child exits.
    close(fds[1]);
    std::string output;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // The child is reaped so that it does not stay a zombie; its exit status is not checked.
    waitpid(pid, &status, 0);
    return output;
}

TEST_F(SystemInfo, ProgramsAreNamedByThePathTheyWereStartedBy) {
    fs::path installed = root_.driveC() / "Program Files/Kit/Probe.exe";
    fs::create_directories(installed.parent_path());
    // The link under C:\Program Files\Kit points at the probe binary named by MODULE_PATH_PROBE.
    fs::create_symlink(MODULE_PATH_PROBE, installed);
    // The expected output is the link's path in Windows form, not the target's path, so a
    // program's name follows the path it was started by.
    EXPECT_EQ(outputOf(installed), "C:\\Program Files\\Kit\\Probe.exe");
}

}  // namespace
