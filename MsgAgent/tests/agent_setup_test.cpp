// The agent's folder from "Pathname" and its log configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>

#include "agent_setup.h"
#include "testsupport/scoped_machine_root.h"
#include "win/registry.h"

namespace msgagent {
namespace {

namespace fs = std::filesystem;

TEST(AgentFolderTest, FolderIsTheTextBeforeTheLibraryNameInAnyCase) {
    struct Case {
        const char16_t* pathname;
        std::optional<std::u16string> folder;
    } cases[] = {
        {u"C:\\Program Files\\Tolvex\\MsgAgent.dll", u"C:\\Program Files\\Tolvex\\"},
        {u"c:\\program files\\tolvex\\msgagent.DLL", u"c:\\program files\\tolvex\\"},  // cut from the text as written
        {u"C:\\Kit\\MSGAGENT.DLL.bak", u"C:\\Kit\\"},
        {u"C:\\Program Files\\Tolvex\\", std::nullopt},  // no library name: no folder (nothing made at a root)
        {u"MsgAgent.dll", std::nullopt},
        {u"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AgentFolderOf(c.pathname), c.folder);
}

class AgentSetupTest : public ::testing::Test {
protected:
    testsupport::ScopedMachineRoot root;
    fs::path folder;

    void SetUp() override {
        folder = root.path() / "drive_c" / "Program Files" / "Tolvex";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }

    void SetPathname(const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tolvex Systems, Inc.\\SnmpQuentaAgent\\CurrentVersion",
                                  0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"Pathname", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }
};

TEST_F(AgentSetupTest, FindsTheFolderOnDiskWhateverTheCaseOfPathname) {
    SetPathname(u"c:\\PROGRAM FILES\\tolvex\\msgagent.dll");
    auto found = FindAgentFolder();
    ASSERT_TRUE(found);
    EXPECT_TRUE(fs::equivalent(*found, folder));

    SetPathname(std::u16string(300, u'x') + u"\\MsgAgent.dll");  // longer than the 259 characters read
    EXPECT_FALSE(FindAgentFolder());
}

TEST_F(AgentSetupTest, OnlyAConfigurationOwnedByRootAndClosedToOthersIsTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own and hand over files";
    fs::path file = folder / "MsgAgent.cfg";
    std::ofstream(file) << "log4j.rootCategory=ERROR\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    EXPECT_TRUE(IsTrustedConfiguration(file));

    fs::permissions(file, fs::perms::others_write, fs::perm_options::add);
    EXPECT_FALSE(IsTrustedConfiguration(file));
    fs::permissions(file, fs::perms::others_write, fs::perm_options::remove);

    fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(IsTrustedConfiguration(file));  // anyone in the group could replace the file
    fs::permissions(folder, fs::perms::group_write, fs::perm_options::remove);

    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(IsTrustedConfiguration(file));

    fs::remove(file);
    fs::create_symlink(root.path() / "elsewhere.cfg", file);
    EXPECT_FALSE(IsTrustedConfiguration(file));
}

TEST_F(AgentSetupTest, LoggingWritesUnderTheAgentFolderWithoutChangingTheWorkingFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "the configuration must be owned by root";
    fs::path working = fs::current_path();
    std::ofstream(folder / "MsgAgent.cfg")
        << "log4j.rootCategory=INFO, file\n"
        << "log4j.appender.file=org.apache.log4j.FileAppender\n"
        << "log4j.appender.file.File=${MsgAgentFolder}/Logs/MsgAgent.log\n"
        << "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
        << "log4j.appender.file.layout.ConversionPattern=%m%n\n";
    fs::permissions(folder / "MsgAgent.cfg", fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    auto watch = StartLogging(folder);
    ASSERT_TRUE(watch);
    LOG4CXX_INFO(log4cxx::Logger::getRootLogger(), "agent log line");
    EXPECT_EQ(fs::current_path(), working);
    std::stringstream text;
    text << std::ifstream(folder / "Logs" / "MsgAgent.log").rdbuf();
    EXPECT_NE(text.str().find("agent log line"), std::string::npos);
    watch.reset();
    log4cxx::LogManager::resetConfiguration();
}

TEST_F(AgentSetupTest, AChangedConfigurationIsReadAgainAndTheWatchStopsAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "the configuration must be owned by root";
    fs::path file = folder / "MsgAgent.cfg";
    std::ofstream(file) << "log4j.rootCategory=ERROR\n";
    fs::permissions(file, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    auto root = log4cxx::Logger::getRootLogger();
    {
        ConfigurationWatch watch(file, std::chrono::milliseconds(20));
        EXPECT_EQ(root->getLevel(), log4cxx::Level::getError());
        std::ofstream(file) << "log4j.rootCategory=DEBUG\n";
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
        for (int i = 0; i < 200 && root->getLevel() != log4cxx::Level::getDebug(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(root->getLevel(), log4cxx::Level::getDebug());

        // A file others may write is not read again.
        std::ofstream(file) << "log4j.rootCategory=WARN\n";
        fs::permissions(file, fs::perms::others_write, fs::perm_options::add);
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(root->getLevel(), log4cxx::Level::getDebug());
    }
    log4cxx::LogManager::resetConfiguration();
}

}  // namespace
}  // namespace msgagent
