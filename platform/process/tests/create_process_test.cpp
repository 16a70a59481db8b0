/*
 * Starts the test child through CreateProcessW inside a scoped machine root whose
 * C:\WINDOWS\system32 holds child.exe as a symlink, and checks program lookup, argument passing,
 * standard handles over pipes, exit codes, termination, waiting, the current folder and
 * environment blocks. Child closes and if needed terminates each started process; run merges
 * stdout and stderr into one pipe, reads it to the end, waits and collects the exit code into an
 * Outcome.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

bool signalledWithin(HANDLE handle, DWORD timeoutMs) { return WaitForSingleObject(handle, timeoutMs) == WAIT_OBJECT_0; }

// Reads until the read fails: every holder of the write end has closed it.
std::string readAll(HANDLE handle) {
    std::string data;
    char buffer[4096];
    DWORD read;
    while (ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read > 0) data.append(buffer, read);
    // ReadFile must end with a broken pipe rather than any other failure; a success with 0 bytes
    // would also end the loop and fail this check.
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    return data;
}

// A started child: terminated at the end of the test if it still runs, handles closed.
struct Child {
    PROCESS_INFORMATION info{};
    ~Child() {
        if (!info.hProcess) return;
        DWORD code;
        // Kills only a child still running, so a test that fails midway leaves no sleeping process
        // behind.
        if (GetExitCodeProcess(info.hProcess, &code) && code == STILL_ACTIVE) TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
};

struct Outcome {
    BOOL started;
    DWORD error;
    DWORD exitCode;
    std::string output;
};

class CreateProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The link makes a bare "child" resolve through the system32 candidate of the lookup.
        std::filesystem::create_symlink(TEST_CHILD, root.driveC() / "WINDOWS/system32/child.exe");
    }

    bool start(Child& child, std::u16string line, STARTUPINFOW* info = nullptr, LPCWSTR folder = nullptr,
               LPVOID environment = nullptr, DWORD flags = 0) {
        STARTUPINFOW plain{};
        plain.cb = sizeof plain;
        // Handles are inherited, so the pipe ends named in the startup info reach the child.
        return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, environment, folder,
                              info ? info : &plain, &child.info);
    }

    // Runs a command line with stdout and stderr on one pipe and stdin on the null device.
    Outcome run(std::u16string line, LPCWSTR folder = nullptr, LPVOID environment = nullptr, DWORD flags = 0) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readEnd, writeEnd;
        EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
        STARTUPINFOW info{};
        info.cb = sizeof info;
        info.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        info.hStdOutput = info.hStdError = writeEnd;
        Child child;
        // Braced initializers are evaluated left to right, so GetLastError reads the error left by
        // start.
        Outcome result{start(child, line, &info, folder, environment, flags), GetLastError(), 0, {}};
        // The parent's write end must close before reading, or readAll would never see the pipe
        // break once the child exits.
        CloseHandle(writeEnd);
        if (result.started) {
            // Draining before waiting lets a child that writes more than the pipe holds finish
            // instead of blocking.
            result.output = readAll(readEnd);
            EXPECT_TRUE(signalledWithin(child.info.hProcess, 10000));
            EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &result.exitCode));
        }
        CloseHandle(readEnd);
        return result;
    }

    testsupport::ScopedMachineRoot root;
};

}  // namespace

TEST_F(CreateProcessTest, ChildReceivesTheSplitArgumentsAndRebuildsItsCommandLine) {
    const std::u16string line = u"child args \"a b\" c\\\"d \"\" e\\ \"f\\\\\"";
    Outcome result = run(line);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.exitCode, 0u);

    auto expected = win::splitCommandLine(line);
    std::string listed;
    // The child prints its arguments from index 2 on, one per bracketed line, before its cmdline
    // line.
    for (size_t i = 2; i < expected.size(); ++i) listed += "[" + win::toUtf8(expected[i]) + "]\n";
    EXPECT_EQ(result.output.substr(0, listed.size()), listed);
    ASSERT_NE(result.output.find("cmdline:"), std::string::npos);
    // 8 is the length of "cmdline:"; the rebuilt line need not match the original text, only split
    // to the same arguments.
    std::string childLine = result.output.substr(result.output.find("cmdline:") + 8);
    childLine.pop_back();  // newline
    EXPECT_EQ(win::splitCommandLine(win::toUtf16(childLine)), expected);
}

TEST_F(CreateProcessTest, FindsProgramsOnlyInTheMachineFolders) {
    // C:\TEMP becomes the current folder below, so "local" is found only by the current-folder
    // candidate.
    std::filesystem::create_symlink(TEST_CHILD, root.driveC() / "TEMP/local.exe");
    std::ofstream(root.driveC() / "TEMP/text.exe") << "not a program\n";
    // Executable bit but no program inside: the start must fail with ERROR_BAD_EXE_FORMAT, not a
    // lookup error.
    std::filesystem::permissions(root.driveC() / "TEMP/text.exe", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root.driveC() / "TEMP");

    struct Case {
        std::u16string line;
        DWORD error;  // 0: runs
    } cases[] = {
        {u"child exit 0", 0},
        {u"CHILD.EXE exit 0", 0},
        {u"C:\\WINDOWS\\system32\\child exit 0", 0},
        {u"\"C:\\windows\\SYSTEM32\\child.exe\" exit 0", 0},
        {u"local exit 0", 0},  // the current folder
        {u"sh -c true", ERROR_FILE_NOT_FOUND},  // the host's PATH is never searched
        {u"no_such_program", ERROR_FILE_NOT_FOUND},
        {u"C:\\TEMP\\missing.exe", ERROR_FILE_NOT_FOUND},
        {u"C:\\no\\folder\\x.exe", ERROR_PATH_NOT_FOUND},
        {u"Q:\\x.exe", ERROR_PATH_NOT_FOUND},  // a drive that is not mapped
        {u"C:\\TEMP\\text.exe", ERROR_BAD_EXE_FORMAT},
    };
    for (const auto& c : cases) {
        Outcome result = run(c.line);
        EXPECT_EQ(result.started, c.error == 0) << win::toUtf8(c.line);
        if (c.error) {
            EXPECT_EQ(result.error, c.error) << win::toUtf8(c.line);
        }
    }
    // Restored after the loop, since every check above is non-fatal and the loop always finishes.
    std::filesystem::current_path(previous);

    Child child;
    STARTUPINFOW info{};
    info.cb = sizeof info;
    // With an application name, "ignored" is never looked up; only "exit 5" matters to the child.
    std::u16string line = u"ignored exit 5";
    ASSERT_TRUE(CreateProcessW(u"C:\\WINDOWS\\system32\\child.exe", line.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &info, &child.info));
    DWORD code = 0;
    ASSERT_TRUE(signalledWithin(child.info.hProcess, 10000));
    EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    EXPECT_EQ(code, 5u);
}

TEST_F(CreateProcessTest, BatchFileIsAShellScriptRunWithItsArguments) {
    // The file is named Say.bat but started as say.BAT, so the lookup is case-insensitive on both
    // name and extension.
    std::ofstream(root.driveC() / "TEMP/Say.bat") << "printf 'bat:%s|%s\\n' \"$1\" \"$2\"\nexit 7\n";
    Outcome result = run(u"\"C:\\TEMP\\say.BAT\" \"x y\" z");
    ASSERT_TRUE(result.started) << result.error;
    // "x y" arrives as one argument, $1, because the script's own name is dropped from the shell's
    // arguments.
    EXPECT_EQ(result.output, "bat:x y|z\n");
    EXPECT_EQ(result.exitCode, 7u);
}

TEST_F(CreateProcessTest, PipesCarryStandardStreamsWithoutDeadlock) {
    // The child alternates 4096-byte chunks between stdout and stderr, so one pipe reader must
    // drain both for all 300000 bytes to arrive.
    Outcome emitted = run(u"child emit 300000");
    ASSERT_TRUE(emitted.started);
    EXPECT_EQ(emitted.output.size(), 300000u);

    HANDLE inRead, inWrite, outRead, outWrite;
    // No security attributes: the ends still reach the child because it receives them as its
    // standard handles.
    ASSERT_TRUE(CreatePipe(&inRead, &inWrite, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&outRead, &outWrite, nullptr, 0));
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdInput = inRead;
    info.hStdOutput = outWrite;
    Child child;
    ASSERT_TRUE(start(child, u"child cat", &info));
    CloseHandle(inRead);
    // Closing the parent's copies lets the child see end of input once inWrite is closed and lets
    // readAll end when the child exits.
    CloseHandle(outWrite);
    DWORD written;
    // 17 is the length of "through the child".
    ASSERT_TRUE(WriteFile(inWrite, "through the child", 17, &written, nullptr));
    EXPECT_EQ(written, 17u);
    CloseHandle(inWrite);
    EXPECT_EQ(readAll(outRead), "through the child");
    CloseHandle(outRead);

    Outcome noInput = run(u"child cat");  // stdin is the null device: end of file at once
    EXPECT_EQ(noInput.output, "");
    EXPECT_EQ(noInput.exitCode, 0u);
}

TEST_F(CreateProcessTest, ExitCodesTerminationAndWaiting) {
    EXPECT_EQ(run(u"child exit 42").exitCode, 42u);
    // abort ends with SIGABRT, which maps to kAbortExitCode, 3.
    EXPECT_EQ(run(u"child abort").exitCode, 3u);

    Child child;
    ASSERT_TRUE(start(child, u"child sleep"));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A short wait on a running child must time out.
    EXPECT_FALSE(signalledWithin(child.info.hProcess, 50));
    EXPECT_EQ(GetProcessId(child.info.hProcess), child.info.dwProcessId);

    // Opening the pid of our own child shares its registered state, which is why opened can report
    // 9 below; a fresh pidfd could not.
    HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, child.info.dwProcessId);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(TerminateProcess(child.info.hProcess, 9));
    EXPECT_TRUE(signalledWithin(child.info.hProcess, 10000));
    // The thread handle shares the process state, so it is signalled at the same moment.
    EXPECT_TRUE(signalledWithin(child.info.hThread, 0));
    EXPECT_TRUE(signalledWithin(opened, 0));
    EXPECT_TRUE(GetExitCodeProcess(opened, &code));
    EXPECT_EQ(code, 9u);
    // A second terminate fails because hasEnded is now true.
    EXPECT_FALSE(TerminateProcess(child.info.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(GetExitCodeProcess(child.info.hThread, &code));  // a thread handle is not a process handle
    CloseHandle(opened);

    Child killed;
    ASSERT_TRUE(start(killed, u"child sleep"));
    // SIGTERM is not in the signal table and was not requested by terminate, so the code is 1.
    kill(static_cast<pid_t>(killed.info.dwProcessId), SIGTERM);  // ended from outside: a failure code
    ASSERT_TRUE(signalledWithin(killed.info.hProcess, 10000));
    EXPECT_TRUE(GetExitCodeProcess(killed.info.hProcess, &code));
    EXPECT_EQ(code, 1u);

    // OpenProcess of a pid that pidfdOpen rejects returns null with ERROR_INVALID_PARAMETER from
    // openProcessState.
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7FFFFFF0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(GetProcessId(GetCurrentProcess()), static_cast<DWORD>(getpid()));
    // A value never handed out by the handle table fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetExitCodeProcess(reinterpret_cast<HANDLE>(0x12345), &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CreateProcessTest, CurrentFolderAndEnvironmentBlock) {
    Outcome folder = run(u"child cwd", u"C:\\temp");
    // The lowercase "C:\temp" opens the machine's TEMP folder, and the child reports its host
    // path.
    EXPECT_EQ(folder.output, (root.driveC() / "TEMP").string() + "\n");

    Outcome missing = run(u"child cwd", u"C:\\no\\such\\folder");
    EXPECT_FALSE(missing.started);
    // A missing current folder stops the start with ERROR_DIRECTORY before the child runs.
    EXPECT_EQ(missing.error, ERROR_DIRECTORY);

    // The literal's own terminator after the final \0 gives the empty string that ends the block.
    const WCHAR block[] = u"FOO=bar\0OTHER=1\0";
    EXPECT_EQ(run(u"child env FOO", nullptr, const_cast<WCHAR*>(block), CREATE_UNICODE_ENVIRONMENT).output, "bar\n");
    // The root variable is absent from the block yet reaches the child with the root's host path.
    EXPECT_EQ(run(u"child env ORVIK_ROOT", nullptr, const_cast<WCHAR*>(block), CREATE_UNICODE_ENVIRONMENT).output,
              root.path().string() + "\n");
    char narrow[] = "FOO=narrow\0";
    // Without CREATE_UNICODE_ENVIRONMENT the block is read as narrow characters; CREATE_NO_WINDOW
    // does not change that.
    EXPECT_EQ(run(u"child env FOO", nullptr, narrow, CREATE_NO_WINDOW).output, "narrow\n");
}
