#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "Launcher.h"
#include "RegKey.h"
#include "registerset_machine.h"
#include "win/process.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kAlpha = u"{6A1E0001-0000-4000-8000-0000000000A1}";
const std::u16string kBeta = u"{6A1E0001-0000-4000-8000-0000000000B2}";
const std::u16string kGamma = u"{6A1E0001-0000-4000-8000-0000000000C3}";
const std::u16string kFail = u"{6A1E0001-0000-4000-8000-0000000000F1}";
const std::u16string kCrash = u"{6A1E0001-0000-4000-8000-0000000000F2}";
const std::u16string kSlow = u"{6A1E0001-0000-4000-8000-0000000000F9}";

const std::string kUsage =
    "Usage: RegisterSet <CDSetupPath> <FerrolithPath>\n"
    " Example: RegisterSet d:\\setup\\ c:\\ferrolith\\\n";

const char kScript[] = R"(
HKLM
{
    NoRemove SOFTWARE
    {
        'Script Test' = s 'registered'
    }
}
)";

// A setup tree with its component libraries installed under C:\Server: one crashes, one fails, one is
// installed twice, one not at all, one lies in the setup tree's own folder.
class RegisterSetRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"Top.dll", "Components/Alpha.dll", "Components/Beta.dll", "Components/Crash.dll",
                                 "Components/Fail.dll", "Components/Missing.dll", "Components/More/Gamma.dll",
                                 "Localize/Messaging/Beta.dll", "Support/Classes.rgs", "Support/Missing.RGS"})
            machine.addSetupFile(file);
        machine.install("Alpha.dll", "Alpha.dll");
        machine.install("a/Alpha.dll", "Alpha.dll");  // found later depth-first: never loaded
        machine.install("bin/Beta.dll", "Beta.dll");
        machine.install("z/Beta.dll", "Beta.dll");  // a later sub-folder: never loaded
        machine.install("bin/Crash.dll", "Crash.dll");
        machine.install("bin/Fail.dll", "Fail.dll");
        machine.install("lib/Gamma.dll", "Gamma.dll");
        machine.install("Top.dll", "Gamma.dll");
        machine.writeFile("Server/Support/CLASSES.RGS", kScript);
        machine.writeFile("Elsewhere/Missing.dll", "outside the server path");
    }

    RegisterSetMachine machine;
};

const char kRunOutput[] =
    "Registering C:\\Server\\Alpha.dll... SUCCESS\n"
    "Registering C:\\Server\\bin\\Beta.dll... SUCCESS\n"
    "Registering C:\\Server\\bin\\Crash.dll... FAILED\n"
    "Registering C:\\Server\\bin\\Fail.dll... FAILED\n"
    "Registering C:\\Server\\lib\\Gamma.dll... SUCCESS\n"
    "Registering C:\\Server\\bin\\Beta.dll... SUCCESS\n";
const char kRegistrarRuns[] =
    "hexmark|C:\\Server\\bin\\Beta.dll\n"
    "scriptal|C:\\Server\\Support\\CLASSES.RGS\n";

TEST_F(RegisterSetRun, RegistersTheInstalledCopiesAndRunsTheRegistrars) {
    auto result = machine.run(u"C:\\Kit\\ C:\\Server\\");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.errorOutput, kRunOutput);
    EXPECT_EQ(machine.classServer(kAlpha), u"C:\\Server\\Alpha.dll");
    EXPECT_EQ(machine.classServer(kBeta), u"C:\\Server\\bin\\Beta.dll");
    EXPECT_EQ(machine.classServer(kGamma), u"C:\\Server\\lib\\Gamma.dll");  // not the setup root's Top.dll
    EXPECT_EQ(machine.classServer(kFail), u"");
    EXPECT_EQ(machine.classServer(kCrash), u"");
    EXPECT_EQ(machine.registrarLog(), kRegistrarRuns);
    CRegistryKey script;
    EXPECT_TRUE(script.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Script Test", KEY_READ));
}

TEST_F(RegisterSetRun, ServerPathWhoseBackslashEscapedTheClosingQuoteIsThatFolder) {
    // KitWizard's own line: the setup folder without a trailing backslash, the server root quoted with
    // one, which arrives as C:\Server". The setup folder's last component counts as a file name: pass 1
    // walks C:\Kit's sub-folders, passes 2 and 3 put "*.dll" and "*.RGS" in its place.
    auto result = machine.run(u"\"C:\\Kit\\RGS\" \"C:\\Server\\\"");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.errorOutput, kRunOutput);
    EXPECT_EQ(machine.registrarLog(), kRegistrarRuns);
}

TEST_F(RegisterSetRun, BadCommandLinesPrintTheUsageAndRegisterNothing) {
    machine.writeFile("Spaced Kit/Components/Alpha.dll", "setup copy");
    const std::u16string commandLines[] = {
        u"",
        u"C:\\Kit\\",
        u"C:\\Kit\\ C:\\Server\\ C:\\Server\\",
        u"C:\\Spaced Kit\\ C:\\Server\\",  // three words
        u"C:\\Ki\\\"t\\ C:\\Server\\",      // a quote inside the path
    };
    for (const auto& commandLine : commandLines) {
        auto result = machine.run(commandLine);
        EXPECT_EQ(result.exitCode, 255u) << std::string(commandLine.begin(), commandLine.end());
        EXPECT_EQ(result.errorOutput, kUsage);
    }
    EXPECT_EQ(machine.classServer(kAlpha), u"");
    EXPECT_EQ(machine.registrarLog(), "");
}

TEST_F(RegisterSetRun, AFolderThatIsNotThereIsNamedAndNothingIsRegistered) {
    const std::pair<std::u16string, std::string> rows[] = {
        {u"C:\\NoKit\\ C:\\Server\\", "Setup folder not found: C:\\NoKit\\\n"},
        {u"C:\\Kit\\ C:\\NoServer\\", "Server folder not found: C:\\NoServer\\\n"},
        {u"C:\\Kit\\Components\\Alpha.dll C:\\Server\\",
         "Setup folder not found: C:\\Kit\\Components\\Alpha.dll\n"},  // a file, not a folder
        {u"C:\\NoKit C:\\NoServer", "Setup folder not found: C:\\NoKit\nServer folder not found: C:\\NoServer\n"},
    };
    for (const auto& [commandLine, output] : rows) {
        auto result = machine.run(commandLine);
        EXPECT_EQ(result.exitCode, 0u) << output;
        EXPECT_EQ(result.errorOutput, output);
    }
    EXPECT_EQ(machine.classServer(kAlpha), u"");
    EXPECT_EQ(machine.registrarLog(), "");
}

// A library whose registration never returns, and a registrar that never ends, are ended at the time
// limit; the run goes on and leaves neither behind.
TEST_F(RegisterSetRun, ARegistrationStillRunningAtTheTimeLimitIsEndedAndFails) {
    machine.addSetupFile("Components/Hang.dll");
    machine.install("bin/Hang.dll", "Hang.dll");
    machine.addSetupFile("Localize/Messaging/Hang.dll");
    machine.setTimeLimit(2000);
    auto result = machine.run(u"C:\\Kit\\ C:\\Server\\");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.errorOutput,
              "Registering C:\\Server\\Alpha.dll... SUCCESS\n"
              "Registering C:\\Server\\bin\\Beta.dll... SUCCESS\n"
              "Registering C:\\Server\\bin\\Crash.dll... FAILED\n"
              "Registering C:\\Server\\bin\\Fail.dll... FAILED\n"
              "Registering C:\\Server\\bin\\Hang.dll... FAILED\n"
              "Registering C:\\Server\\lib\\Gamma.dll... SUCCESS\n"
              "Registering C:\\Server\\bin\\Beta.dll... SUCCESS\n"
              "Registering C:\\Server\\bin\\Hang.dll... FAILED\n"
              "hexmark.exe C:\\Server\\bin\\Hang.dll... FAILED: still running after 2000 ms, ended\n");
    EXPECT_EQ(machine.registrarLog(), "hexmark|C:\\Server\\bin\\Beta.dll\n"
                                      "hexmark|C:\\Server\\bin\\Hang.dll\n"
                                      "scriptal|C:\\Server\\Support\\CLASSES.RGS\n");
    EXPECT_EQ(machine.classServer(kGamma), u"C:\\Server\\lib\\Gamma.dll");
    for (const char* pidFile : {"hang.pid", "hang_registrar.pid"}) {
        std::ifstream text(machine.root.driveC() / pidFile);
        pid_t pid = 0;
        ASSERT_TRUE(text >> pid) << pidFile;
        EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << pidFile << " " << pid << " still there";
    }
}

// A library's registration and a registrar that print without end until the time limit: of each, the first MiB
// is copied, cut off in its line, and one line says how many bytes read beyond it were left out.
TEST(RegisterSetOutputLimit, OutputBeyondOneMiBIsLeftOutWithALineThatSaysHowMuch) {
    RegisterSetMachine machine;
    machine.addSetupFile("Components/Chatty.dll");
    machine.install("Chatty.dll", "Chatty.dll");
    machine.addSetupFile("Support/Chatty.RGS");
    machine.writeFile("Server/Chatty.RGS", kScript);
    machine.setTimeLimit(3000);
    auto started = std::chrono::steady_clock::now();
    auto result = machine.run(u"C:\\Kit\\ C:\\Server\\");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 0u);

    constexpr size_t kCopied = 1 << 20;
    struct Block {
        std::string line;  // what the fixture prints over and over; its length does not divide kCopied
        std::string after;
    };
    const Block blocks[] = {
        {"Registration output that never ends\n", "Registering C:\\Server\\Chatty.dll... FAILED\n"},
        {"Registrar output that never ends\n",
         "scriptal.exe C:\\Server\\Chatty.RGS... FAILED: still running after 3000 ms, ended\n"},
    };
    std::string_view rest = result.errorOutput;
    for (const auto& [line, after] : blocks) {
        std::string copied;
        while (copied.size() < kCopied) copied += line;
        copied.resize(kCopied);
        const std::string note = "\nOutput left out: ";
        ASSERT_TRUE(rest.starts_with(copied + note)) << line << rest.substr(0, 200);
        rest.remove_prefix(copied.size() + note.size());
        size_t digits = rest.find_first_not_of("0123456789");
        ASSERT_TRUE(digits > 0 && digits != std::string_view::npos) << line;
        EXPECT_GT(std::stoull(std::string(rest.substr(0, digits))), 0u) << line;
        rest.remove_prefix(digits);
        const std::string ending = " bytes beyond the first 1048576\n" + after;
        ASSERT_TRUE(rest.starts_with(ending)) << line << rest.substr(0, 200);
        rest.remove_prefix(ending.size());
    }
    EXPECT_EQ(rest, "");
}

// Where no process descriptor can be had, a registration still gets its time limit: one that takes 2 s succeeds, one
// that never returns is ended at the limit.
TEST(RegisterSetWithoutProcessDescriptors, ARegistrationGetsItsTimeLimit) {
    RegisterSetMachine machine;
    for (const char* library : {"Hang.dll", "Slow.dll"}) {
        machine.addSetupFile(std::string("Components/") + library);
        machine.install(library, library);
    }
    machine.setTimeLimit(8000);
    auto result = machine.runWithoutProcessDescriptors({"C:\\Kit\\", "C:\\Server\\"});
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.errorOutput,
              "Registering C:\\Server\\Hang.dll... FAILED\n"
              "Registering C:\\Server\\Slow.dll... SUCCESS\n");
    EXPECT_EQ(machine.classServer(kSlow), u"C:\\Server\\Slow.dll");
    std::ifstream text(machine.root.driveC() / "hang.pid");
    pid_t pid = 0;
    ASSERT_TRUE(text >> pid);
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << pid << " still there";
}

TEST(RegisterSetEmpty, TwoEmptyFoldersGiveNoOutput) {
    RegisterSetMachine machine;
    fs::create_directories(machine.root.driveC() / "Empty");
    auto result = machine.run(u"C:\\Empty\\ C:\\Server");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.errorOutput, "");
}

// Names that a shell would act on, links that lead out of the tree or in a circle, and installed copies
// that another user could have changed.
TEST(RegisterSetHostile, NoShellNoLinksNoUntrustedLibraries) {
    RegisterSetMachine machine;
    for (const char* file : {"Localize/Messaging/a;touch pwned;.dll", "Support/Space Name.rgs",
                             "Components/Alpha.dll", "Components/Beta.dll", "Components/Gamma.dll"})
        machine.addSetupFile(file);
    machine.install("Msg/a;touch pwned;.dll", "Fail.dll");
    machine.writeFile("Server/Support/Space Name.rgs", kScript);
    machine.install("open/Alpha.dll", "Alpha.dll");
    ASSERT_EQ(chmod((machine.root.driveC() / "Server/open/Alpha.dll").c_str(), 0666), 0);
    machine.install("outside/Beta.dll", "Beta.dll");
    fs::path driveC = machine.root.driveC();
    fs::rename(driveC / "Server/outside", driveC / "outside");
    fs::create_directory_symlink(driveC / "outside", driveC / "Server/linked");
    fs::create_symlink(driveC / "outside/Beta.dll", driveC / "Server/Beta.dll");
    fs::create_directory_symlink(driveC / "Server", driveC / "Server/loop");
    fs::create_directory_symlink(driveC / "Kit", driveC / "Kit/Components/loop");
    machine.install("real/Gamma.dll", "Gamma.dll");

    auto result = machine.run(u"C:\\Kit\\ C:\\Server\\");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.errorOutput,
              "Skipping C:\\Server\\open\\Alpha.dll: writable by other users\n"
              "Skipping C:\\Server\\Beta.dll: a symbolic link\n"
              "Registering C:\\Server\\real\\Gamma.dll... SUCCESS\n"
              "Registering C:\\Server\\Msg\\a;touch pwned;.dll... FAILED\n");
    EXPECT_EQ(machine.classServer(kAlpha), u"");
    EXPECT_EQ(machine.classServer(kBeta), u"");
    EXPECT_EQ(machine.registrarLog(),
              "hexmark|C:\\Server\\Msg\\a;touch pwned;.dll\n"
              "scriptal|C:\\Server\\Support\\Space Name.rgs\n");
    EXPECT_FALSE(fs::exists(machine.root.driveC() / "Kit/RGS/pwned"));
    EXPECT_FALSE(fs::exists(machine.root.driveC() / "pwned"));
}

// A library whose registration, or a registrar, starts a process that sleeps 120 s and leaves it behind.
// RegisterSet runs as the configuration wizard runs it, its output read to the end: that end comes with
// RegisterSet's, and what the library or registrar printed is in it.
class RegisterSetLeftover : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* pidFile : {"leftover.pid", "leftover_registrar.pid"})
            if (pid_t pid = leftover(pidFile); pid > 0) kill(pid, SIGKILL);
    }

    pid_t leftover(const char* pidFile) const {
        std::ifstream text(machine.root.driveC() / pidFile);
        pid_t pid = 0;
        return text >> pid ? pid : 0;
    }

    void expectStillRunning(const char* pidFile) const {
        pid_t pid = leftover(pidFile);
        EXPECT_TRUE(pid > 0 && kill(pid, 0) == 0) << pidFile << ": the leftover process is not running";
    }

    // The wizard's run of RegisterSet, which must end well before the leftover process.
    CapturedRun runAsTheWizardDoes() {
        machine.setTimeLimit(20000);
        PlatformLauncher launcher;
        auto started = std::chrono::steady_clock::now();
        CapturedRun run = launcher.runCaptured({"C:\\Kit\\RGS\\RegisterSet.exe", "C:\\Kit\\", "C:\\Server\\"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        return run;
    }

    RegisterSetMachine machine;
};

TEST_F(RegisterSetLeftover, AProcessLeftBehindDoesNotHoldTheOutputOpen) {
    machine.addSetupFile("Components/Leftover.dll");
    machine.install("Leftover.dll", "Leftover.dll");
    CapturedRun run = runAsTheWizardDoes();
    expectStillRunning("leftover.pid");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, "Starting the helper\nRegistering C:\\Server\\Leftover.dll... SUCCESS\n");
}

TEST_F(RegisterSetLeftover, ARegistrarsProcessLeftBehindDoesNotHoldTheOutputOpen) {
    machine.addSetupFile("Support/Leftover.RGS");
    machine.writeFile("Server/Leftover.RGS", kScript);
    CapturedRun run = runAsTheWizardDoes();
    expectStillRunning("leftover_registrar.pid");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, "Starting the registrar's helper\n");
    EXPECT_EQ(machine.registrarLog(), "scriptal|C:\\Server\\Leftover.RGS\n");
}

// A library whose registration, and a registrar whose run, print a text without a newline and never end; a library
// after them registers.
class RegisterSetUnfinished : public ::testing::Test {
protected:
    static constexpr const char* kPidFiles[] = {"unfinished.pid", "unfinished_registrar.pid"};

    void SetUp() override {
        machine.addSetupFile("Components/Unfinished.dll");
        machine.install("Unfinished.dll", "Unfinished.dll");
        machine.addSetupFile("Components/More/Gamma.dll");
        machine.install("lib/Gamma.dll", "Gamma.dll");
        machine.addSetupFile("Support/Unfinished.RGS");
        machine.writeFile("Server/Unfinished.RGS", kScript);
        machine.setTimeLimit(2000);
    }

    void TearDown() override {
        for (const char* pidFile : kPidFiles)
            if (pid_t pid = recordedPid(pidFile); pid > 0 && running(pid)) kill(pid, SIGKILL);
    }

    pid_t recordedPid(const char* pidFile) const {
        std::ifstream text(machine.root.driveC() / pidFile);
        pid_t pid = 0;
        return text >> pid ? pid : 0;
    }

    // Neither gone nor a zombie that its new parent has yet to reap.
    static bool running(pid_t pid) { return win::processStartTime(pid) != 0; }

    // Polls the condition every 20 ms, at most `bound`; its last answer.
    template <typename Condition>
    static bool within(std::chrono::seconds bound, Condition condition) {
        for (auto end = std::chrono::steady_clock::now() + bound; !condition();) {
            if (std::chrono::steady_clock::now() > end) return condition();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    RegisterSetMachine machine;
};

TEST_F(RegisterSetUnfinished, EachResultStartsOnALineOfItsOwn) {
    auto result = machine.run(u"C:\\Kit\\ C:\\Server\\");
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.errorOutput,
              "Registration output without a newline\n"
              "Registering C:\\Server\\Unfinished.dll... FAILED\n"
              "Registering C:\\Server\\lib\\Gamma.dll... SUCCESS\n"
              "Registrar output without a newline\n"
              "scriptal.exe C:\\Server\\Unfinished.RGS... FAILED: still running after 2000 ms, ended\n");
}

// RegisterSet's standard error a pipe whose reader has gone, as when the program that reads it has ended: what
// RegisterSet writes is dropped, and the run still ends each of its children at the time limit and goes on to its end.
TEST_F(RegisterSetUnfinished, AnOutputWhoseReaderHasGoneEndsNoRunEarly) {
    HANDLE reader = nullptr, writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    CloseHandle(reader);
    PROCESS_INFORMATION process = machine.start(u"C:\\Kit\\ C:\\Server\\", writer);
    CloseHandle(writer);
    EXPECT_EQ(RegisterSetMachine::waitForEnd(process), 0u);
    EXPECT_EQ(machine.classServer(kGamma), u"C:\\Server\\lib\\Gamma.dll");
    EXPECT_EQ(machine.registrarLog(), "scriptal|C:\\Server\\Unfinished.RGS\n");
    for (const char* pidFile : kPidFiles) {
        pid_t pid = recordedPid(pidFile);
        EXPECT_TRUE(pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) << pidFile << " " << pid << " still there";
    }
}

// RegisterSet killed while a library's registration runs: the registration's process ends with it.
TEST_F(RegisterSetUnfinished, ARegistrationEndsWithRegisterSet) {
    machine.setTimeLimit(60000);
    PROCESS_INFORMATION process = machine.start(u"C:\\Kit\\ C:\\Server\\", nullptr);
    ASSERT_NE(process.hProcess, nullptr);
    pid_t registration = 0;
    EXPECT_TRUE(within(std::chrono::seconds(60), [&] { return (registration = recordedPid(kPidFiles[0])) > 0; }));
    TerminateProcess(process.hProcess, 1);
    RegisterSetMachine::waitForEnd(process);
    ASSERT_GT(registration, 0);
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return !running(registration); }))
        << registration << " still running";
}

}  // namespace
