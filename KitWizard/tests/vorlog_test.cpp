// Vorlog.exe, the kit's diagnostic snapshot, run in the kit's folder with a list of its own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "RegistryAPI.h"
#include "installer_fixture.h"
#include "vorlog_starter.h"
#include "win/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program started by the test with its environment and the entries given, killed and reaped at the latest when
// the object goes.
class Child {
public:
    explicit Child(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        for (char** inherited = environ; *inherited; ++inherited) environment.emplace_back(*inherited);
        posix_spawn(&pid_, arguments[0].c_str(), nullptr, nullptr, win::execPointers(arguments).data(),
                    win::execPointers(environment).data());
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // Its exit code once it has ended by itself within the limit.
    std::optional<int> exitCodeWithin(std::chrono::seconds limit) {
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = 0;
};

class VorlogTest : public InstallerTest {
protected:
    // Vorlog.exe and its list in the kit's folder.
    fs::path installVorlog(const std::string& list) {
        const fs::path kit = host(kBin);
        fs::copy_file(VORLOG_EXE, kit / "Vorlog.exe");
        std::ofstream(kit / "vorlog.ini") << list;
        return kit;
    }
    // The log's lines after its header once its last section is written; "" when it is not there.
    static std::string snapshot(const fs::path& kit) {
        std::ifstream log(kit / "Logs" / "Vorlog.log");
        std::string header, text;
        std::getline(log, header);
        for (std::string line; std::getline(log, line);) text += line + "\n";
        return text;
    }
    // The snapshot once it is written whole, or what there is at the limit.
    static std::string snapshotWithin(const fs::path& kit, std::chrono::seconds limit) {
        std::string text;
        for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
            text = snapshot(kit);
            if (text.ends_with("Registry\n")) break;
            std::this_thread::sleep_for(100ms);
        }
        return text;
    }
    // Whether no process runs the kit's Vorlog.exe (an ended one that is not reaped yet does not) within the limit.
    static bool vorlogEndsWithin(const fs::path& kit, std::chrono::seconds limit) {
        auto runs = [&] {
            std::error_code none;
            for (const auto& process : fs::directory_iterator("/proc", none))
                if (fs::read_symlink(process.path() / "exe", none) == kit / "Vorlog.exe") return true;
            return false;
        };
        for (auto until = std::chrono::steady_clock::now() + limit; runs();) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
};

TEST_F(VorlogTest, WritesTheListedServicesVersionsAndSettingsIntoTheLogsFolder) {
    const fs::path kit = installVorlog("; a comment\n[Services]\nSNMP\nAbsent\n[Versions]\nVorlog.exe\nmissing.dll\n"
                                       "[Other]\nignored\n[Registry]\nSOFTWARE\\Tolvex Systems, Inc.\\Kit\nSOFTWARE\\Nowhere\n");
    ASSERT_TRUE(createService("SNMP"));
    const std::string key = "SOFTWARE\\Tolvex Systems, Inc.\\Kit";
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key + "\\Sub");
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, "Level", RegistryAPI::kLong, 3);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key + "\\Sub", "Path", RegistryAPI::kText, std::string("C:\\Kit"));

    ASSERT_EQ(std::system(("'" + (kit / "Vorlog.exe").string() + "'").c_str()), 0);
    std::ifstream log(kit / "Logs" / "Vorlog.log");
    std::string header, text;
    std::getline(log, header);
    EXPECT_TRUE(header.starts_with("Vorlog snapshot of " + kit.string() + " at ")) << header;
    for (std::string line; std::getline(log, line);) text += line + "\n";
    EXPECT_EQ(text, "Services\n"
                    "  SNMP: stopped\n"
                    "  Absent: not installed (error 1060)\n"
                    "Versions\n"
                    "  Vorlog.exe: " + std::to_string(fs::file_size(kit / "Vorlog.exe")) + " bytes, version unknown\n"
                    "  missing.dll: missing\n"
                    "Registry\n"
                    "[SOFTWARE\\Tolvex Systems, Inc.\\Kit]\n"
                    "  Level = 3\n"
                    "[SOFTWARE\\Tolvex Systems, Inc.\\Kit\\Sub]\n"
                    "  Path = \"C:\\Kit\"\n"
                    "[SOFTWARE\\Nowhere] missing\n");
}

// A value larger than 64 KiB is listed whole, and so are the values after it.
TEST_F(VorlogTest, AValueLargerThanItsFirstBufferIsListedAndTheNextOnesToo) {
    const fs::path kit = installVorlog("[Registry]\nSOFTWARE\\Tolvex Systems, Inc.\\Kit\n");
    const std::string key = "SOFTWARE\\Tolvex Systems, Inc.\\Kit";
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, "Big", RegistryAPI::kBinary, RegBytes(70000, 0xab));
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, "Level", RegistryAPI::kLong, 3);

    ASSERT_EQ(std::system(("'" + (kit / "Vorlog.exe").string() + "'").c_str()), 0);
    std::string big;
    for (int i = 0; i < 70000; ++i) big += "ab";
    EXPECT_EQ(snapshot(kit), "Services\nVersions\nRegistry\n[" + key + "]\n  Big = hex:" + big + "\n  Level = 3\n");
}

// Started with the switch by a program that does not name itself, Vorlog takes its snapshot once its parent has
// ended: a program copied meanwhile is described.
TEST_F(VorlogTest, WithWaitForParentTheSnapshotIsTakenWhenTheStarterHasEnded) {
    const fs::path kit = installVorlog("[Versions]\nDataSvc.exe\n");
    // The starter: a shell that starts Vorlog and then becomes a long sleep.
    Child starter({"/bin/sh", "-c", "\"$0\" -waitforparent & exec sleep 60", (kit / "Vorlog.exe").string()});
    ASSERT_GT(starter.pid(), 0);

    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(fs::exists(kit / "Logs" / "Vorlog.log")) << "written while its starter runs";
    std::ofstream(kit / "DataSvc.exe") << "program";
    starter.end();
    EXPECT_EQ(snapshotWithin(kit, 30s), "Services\nVersions\n  DataSvc.exe: 7 bytes, version unknown\nRegistry\n");
}

// Under a subreaper that outlives the starter by far (a desktop session's user manager is one), Vorlog takes its
// snapshot when the starter has ended, normally or killed right after it started Vorlog, and then ends.
TEST_F(VorlogTest, UnderASubreaperTheSnapshotIsTakenWhenTheStarterEndsNotWhenTheAdopterDoes) {
    const fs::path kit = installVorlog("");
    for (const char* end : {"end", "kill"}) {
        SCOPED_TRACE(end);
        ASSERT_TRUE(vorlogEndsWithin(kit, 15s)) << "the Vorlog of the case before runs on";
        fs::remove(kit / "Logs" / "Vorlog.log");
        Child subreaper({SUBREAPER_STARTER, std::string(kBin) + "\\Vorlog.exe", end});
        ASSERT_GT(subreaper.pid(), 0);

        EXPECT_EQ(snapshotWithin(kit, 15s), "Services\nVersions\nRegistry\n");
        EXPECT_TRUE(vorlogEndsWithin(kit, 15s)) << "Vorlog runs on after its snapshot";
    }
}

// A starter named in the environment is waited for rather than the parent, which runs on here. One that has ended,
// or whose id now belongs to a process started at another time, is not waited for.
TEST_F(VorlogTest, AStarterNamedInTheEnvironmentIsWaitedForWhileItRuns) {
    const fs::path kit = installVorlog("");
    const struct {
        const char* name;
        bool endedBefore;
        uint64_t startTimeOffset;
        bool waited;
    } cases[] = {{"running", false, 0, true}, {"ended", true, 0, false}, {"id of another process", false, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(kit / "Logs" / "Vorlog.log");
        Child named({"/bin/sleep", "60"});
        ASSERT_GT(named.pid(), 0);
        const Starter starter{named.pid(), win::processStartTime(named.pid()) + c.startTimeOffset};
        if (c.endedBefore) named.end();
        Child vorlog({(kit / "Vorlog.exe").string(), "-waitforparent"}, {starterEnvironmentEntry(starter)});
        ASSERT_GT(vorlog.pid(), 0);

        if (c.waited) {
            std::this_thread::sleep_for(2s);
            EXPECT_FALSE(fs::exists(kit / "Logs" / "Vorlog.log")) << "written while its starter runs";
            named.end();
        }
        EXPECT_EQ(snapshotWithin(kit, 15s), "Services\nVersions\nRegistry\n");
        EXPECT_EQ(vorlog.exitCodeWithin(15s), 0);
    }
}

// A value that names no other process, unusable or naming Vorlog itself, tells that the starter is gone: the
// snapshot is taken at once, while the parent runs on.
TEST_F(VorlogTest, AStarterValueNamingNoOtherProcessGivesTheSnapshotAtOnce) {
    const fs::path kit = installVorlog("");
    const struct {
        const char* name;
        const char* value;  // as the shell expands it in Vorlog's process, before Vorlog runs there
    } cases[] = {{"unusable", "123 abc"}, {"Vorlog itself", "$$ $(cut -d ' ' -f 22 /proc/$$/stat)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(kit / "Logs" / "Vorlog.log");
        Child vorlog({"/bin/sh", "-c", std::string("VORLOG_STARTER=\"") + c.value + "\" exec \"$0\" -waitforparent",
                      (kit / "Vorlog.exe").string()});
        ASSERT_GT(vorlog.pid(), 0);

        EXPECT_EQ(snapshotWithin(kit, 15s), "Services\nVersions\nRegistry\n");
        EXPECT_EQ(vorlog.exitCodeWithin(15s), 0);
    }
}

}  // namespace
