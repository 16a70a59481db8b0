#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "KitError.h"
#include "LogConfig.h"
#include "RegistryAPI.h"
#include "modMain.h"
#include "testsupport/scoped_machine_root.h"

namespace {

constexpr const char* kCfg = "log4j.rootCategory=INFO, R\r\nlog4j.logger.SnmpTrace=INFO, R\r\n";

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() {
        std::filesystem::create_directories(dataSvcFolder());
        setText(modMain::kDataSvcKey, "ImagePath", "C:\\Program Files\\Orvik\\DataSvc\\DataSvc.exe");
        for (const char* name : {"DataSvc.cfg", "MsgAgent.cfg"}) std::ofstream(dataSvcFolder() / name) << kCfg;
    }
    std::filesystem::path dataSvcFolder() const { return root_.driveC() / "Program Files" / "Orvik" / "DataSvc"; }
    static void setText(const char* key, const char* name, const std::string& text) {
        RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key);
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kText, text);
    }
    static void setLong(const char* key, const char* name, int32_t value) {
        RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key);
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kLong, value);
    }
    static int32_t readLong(const char* key, const char* name) {
        return regLong(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kLong, int32_t{-1}));
    }
    SettingsForm load() {
        SettingsForm form;
        modMain::loadSettings(form, [this](const std::string& text) { notices_.push_back(text); });
        return form;
    }

    testsupport::ScopedMachineRoot root_;
    std::vector<std::string> notices_;
};

TEST_F(SettingsTest, FirstLoadWritesTheDefaultsAndShowsThem) {
    SettingsForm form = load();
    EXPECT_EQ(form, (SettingsForm{"INFO", "INFO", "TRACE", "DEBUGGER", "1000", "60", "300", "DISABLED"}));
    EXPECT_EQ(readLong(modMain::kSettingsKey, "SnmpLogOutput"), 8);
    EXPECT_TRUE(notices_.empty());
}

TEST_F(SettingsTest, AnExistingKeyKeepsItsValuesAndGetsNoDefaults) {
    setLong(modMain::kSettingsKey, "SnmpLogOutput", 4);
    setLong(modMain::kDriverParametersKey, "DebugLevel", -1);
    SettingsForm form = load();
    EXPECT_EQ(form.pdhWaitTime, "");
    EXPECT_EQ(form.snmpLogOutput, "CONSOLE");
    EXPECT_EQ(form.snmpLogLevel, "SILENT");
    EXPECT_EQ(form.nbrDebugging, "DISABLED");
    EXPECT_EQ(readLong(modMain::kSettingsKey, "PdhWaitTime"), -1);
}

TEST_F(SettingsTest, SaveWritesEverySetting) {
    setLong(modMain::kDriverParametersKey, "DebugLevel", 0);
    const SettingsForm stored = load();
    SettingsForm form{"WARN", "FATAL", "VERBOSE", "LOGFILE", "500", "0", "32767", "ENABLED"};
    ASSERT_TRUE(modMain::saveSettings(form, stored));
    EXPECT_EQ(readLong(modMain::kSettingsKey, "PdhWaitTime"), 500);
    EXPECT_EQ(readLong(modMain::kSettingsKey, "ProcessRefreshTime"), 0);
    EXPECT_EQ(readLong(modMain::kSettingsKey, "RegistryRefreshTime"), 32767);
    EXPECT_EQ(readLong(modMain::kSettingsKey, "SnmpLogLevel"), 5);
    EXPECT_EQ(readLong(modMain::kSettingsKey, "SnmpLogOutput"), 2);
    EXPECT_EQ(readLong(modMain::kDriverParametersKey, "DebugLevel"), 31);
    EXPECT_EQ(load(), form);
    std::ifstream in(dataSvcFolder() / "MsgAgent.cfg");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(second, "log4j.logger.SnmpTrace=FATAL, R\r");
}

TEST_F(SettingsTest, InvalidInputIsRefusedBeforeAnythingIsWritten) {
    const SettingsForm good{"WARN", "WARN", "TRACE", "DEBUGGER", "1000", "60", "300", "DISABLED"};
    ASSERT_FALSE(modMain::validateSettings(good));
    struct Case {
        std::string SettingsForm::*field;
        std::string text;
        std::string message;
    };
    for (const Case& bad : std::initializer_list<Case>{
             {&SettingsForm::pdhWaitTime, "-5", "PdhWaitTime must be a whole number from 0 to 32767; \"-5\" cannot be saved."},
             {&SettingsForm::processRefreshTime, "32768", "ProcessRefreshTime must be a whole number"},
             {&SettingsForm::registryRefreshTime, "12S", "RegistryRefreshTime must be a whole number"},
             {&SettingsForm::pdhWaitTime, "", "PdhWaitTime must be a whole number"}}) {
        SettingsForm form = good;
        form.*bad.field = bad.text;
        auto message = modMain::validateSettings(form);
        ASSERT_TRUE(message) << bad.text;
        EXPECT_EQ(message->rfind(bad.message, 0), 0u) << *message;
        EXPECT_FALSE(modMain::saveSettings(form, good));
        EXPECT_FALSE(RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, modMain::kSettingsKey));
        EXPECT_EQ(LogConfig::readLogLevel(dataSvcFolder() / "DataSvc.cfg"), "INFO");
    }
}

// The registry values are written first; a configuration file that cannot take its level then fails the
// save and stays as it was.
TEST_F(SettingsTest, AConfigurationFileThatCannotBeWrittenFailsTheSaveAfterTheRegistry) {
    struct Row {
        const char* name;
        const char* imagePath;
        SettingsForm form;
    } rows[] = {
        {"an unknown level", "C:\\Program Files\\Orvik\\DataSvc\\DataSvc.exe",
         {"LOUD", "WARN", "TRACE", "DEBUGGER", "500", "60", "300", "DISABLED"}},
        {"no DataSvc", "", {"WARN", "", "TRACE", "DEBUGGER", "500", "60", "300", "DISABLED"}},
    };
    const SettingsForm stored{"", "", "TRACE", "DEBUGGER", "1000", "60", "300", "DISABLED"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setLong(modMain::kSettingsKey, "PdhWaitTime", 1000);
        setText(modMain::kDataSvcKey, "ImagePath", row.imagePath);
        EXPECT_FALSE(modMain::validateSettings(row.form));
        EXPECT_FALSE(modMain::saveSettings(row.form, stored));
        EXPECT_EQ(readLong(modMain::kSettingsKey, "PdhWaitTime"), 500);
        EXPECT_EQ(LogConfig::readLogLevel(dataSvcFolder() / "DataSvc.cfg"), "INFO");
    }
}

TEST_F(SettingsTest, AMissingConfigFileIsTakenFromTheWizardsDistributionOrReported) {
    std::filesystem::remove(dataSvcFolder() / "MsgAgent.cfg");
    SettingsForm form = load();
    EXPECT_EQ(form.msgAgent, "");
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].rfind("Cannot locate either: \r\nC:\\Program Files\\Orvik\\DataSvc\\MsgAgent.cfg\r\n", 0), 0u);

    setText(modMain::kWizardKey, "Path", "C:\\Wizard\\KitWizard.exe");
    auto shipped = root_.driveC() / "Wizard" / "Distributables" / "Quenta";
    std::filesystem::create_directories(shipped);
    std::ofstream(shipped / "MsgAgent.cfg") << "log4j.rootCategory=ERROR, R\r\n";
    EXPECT_EQ(load().msgAgent, "ERROR");
    EXPECT_TRUE(std::filesystem::exists(dataSvcFolder() / "MsgAgent.cfg"));
}

// A user who cannot read the registry (its store is the machine root owner's alone) is told why, not that
// the key, which is there, could not be created.
TEST_F(SettingsTest, AKeyThatCannotBeReadIsReportedWithTheReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to load as another user";
    load();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string text = "no error";
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        try {
            load();
        } catch (const KitError& error) {
            text = std::to_string(error.number()) + " " + error.what();
        }
        _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "1001 Unable to read the registry key SOFTWARE\\Tolvex Systems, Inc.\\KitSettings: Access is denied.");
}

}  // namespace
