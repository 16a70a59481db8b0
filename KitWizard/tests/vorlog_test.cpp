// Vorlog.exe, the kit's diagnostic snapshot, run in the kit's folder with a list of its own.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "RegistryAPI.h"
#include "installer_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// Started as the configuration starts it, Vorlog takes its snapshot once the program that started it has ended:
// a program copied meanwhile is described.
TEST_F(VorlogTest, WithWaitForParentTheSnapshotIsTakenWhenTheStarterHasEnded) {
    const fs::path kit = installVorlog("[Versions]\nDataSvc.exe\n");
    // The starter: a shell that starts Vorlog and then becomes a long sleep.
    std::string vorlog = (kit / "Vorlog.exe").string();
    std::vector<std::string> arguments{"/bin/sh", "-c", "\"$0\" -waitforparent & exec sleep 60", vorlog};
    std::vector<char*> words;
    for (auto& argument : arguments) words.push_back(argument.data());
    words.push_back(nullptr);
    pid_t starter = 0;
    ASSERT_EQ(posix_spawn(&starter, words[0], nullptr, nullptr, words.data(), environ), 0);
    struct EndStarter {
        pid_t pid;
        ~EndStarter() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } endStarter{starter};

    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(fs::exists(kit / "Logs" / "Vorlog.log")) << "written while its starter runs";
    std::ofstream(kit / "DataSvc.exe") << "program";
    kill(starter, SIGKILL);
    std::string text;
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        text = snapshot(kit);
        if (text.ends_with("Registry\n")) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(text, "Services\nVersions\n  DataSvc.exe: 7 bytes, version unknown\nRegistry\n");
}

}  // namespace
