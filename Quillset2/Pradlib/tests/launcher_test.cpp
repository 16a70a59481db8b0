#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "ApLaunch.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"

namespace {

std::u16string fixture(const char* file) { return win::windowsPath(std::filesystem::path(REGISTRATION_FIXTURES) / file); }

std::string registrarLog(const testsupport::ScopedMachineRoot& root) {
    std::ifstream log(root.driveC() / "registrars.log");
    return std::string(std::istreambuf_iterator<char>(log), {});
}

TEST(Launcher, CommandLineQuotesTheApplicationOnlyWhenThereAreArguments) {
    EXPECT_EQ(CApplicationLauncher(u"C:\\a b\\x.exe", u"").BuildCommandLine(), u"C:\\a b\\x.exe");
    EXPECT_EQ(CApplicationLauncher(u"C:\\a b\\x.exe", u"one two").BuildCommandLine(), u"\"C:\\a b\\x.exe\" one two");
}

TEST(Launcher, RunAndWaitStartsTheProgramAndWaitsForIt) {
    testsupport::ScopedMachineRoot root;
    EXPECT_EQ(RunAndWait(fixture("hexmark.exe"), u"C:\\one.dll"), 0);
    EXPECT_EQ(registrarLog(root), "hexmark|C:\\one.dll\n");
    EXPECT_EQ(RunAndWait(u"C:\\missing.exe", u""), 3);
}

TEST(Launcher, WaitEndsAtTheTimeOutAndTerminateEndsTheProcess) {
    testsupport::ScopedMachineRoot root;
    std::ofstream(root.driveC() / "long.bat") << "exec sleep 30\n";
    CApplicationLauncher launcher(u"C:\\long.bat", u"");
    auto start = std::chrono::steady_clock::now();
    launcher.LaunchAndWait(200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(launcher.IsRunning());
    ASSERT_TRUE(launcher.Terminate());
    launcher.Wait(INFINITE);
    EXPECT_FALSE(launcher.IsRunning());
    EXPECT_EQ(launcher.GetExitCode(), 1u);
}

TEST(Launcher, LaunchOfAMissingProgramRaisesFileNotFound) {
    testsupport::ScopedMachineRoot root;
    CApplicationLauncher launcher(u"C:\\missing.exe", u"x");
    try {
        launcher.Launch();
        FAIL() << "no error raised";
    } catch (const CLauncherError& error) {
        EXPECT_EQ(error.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(error.application, u"C:\\missing.exe");
    }
    EXPECT_FALSE(launcher.WasApplicationLaunched());
}

}  // namespace
