#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "RegistryAPI.h"
#include "modGatherLogs.h"
#include "modMain.h"
#include "testsupport/scoped_machine_root.h"

namespace {

namespace fs = std::filesystem;

// This thread without the right to read any file regardless of its mode, for as long as the object lives,
// so that a file of mode 000 is unreadable also to root.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutReadOverride() { syscall(SYS_capset, &header_, saved_); }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void setText(const char* key, const char* name, const std::string& text) {
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kText, text);
}

class GatherTest : public ::testing::Test {
protected:
    // Writes a file holding its own name and returns its path.
    fs::path file(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        std::ofstream(folder / name) << "log " << name << "\n";
        return folder / name;
    }
    fs::path drive() const { return root_.driveC(); }

    modGatherLogs::Gathering gather() {
        progress_.clear();
        return modGatherLogs::gatherLogFiles([this](size_t done, size_t total, const std::string& name) {
            progress_.push_back({done, total, name});
        });
    }

    struct Step {
        size_t done, total;
        std::string name;
    };
    testsupport::ScopedMachineRoot root_;
    std::vector<Step> progress_;
};

TEST_F(GatherTest, CollectsTheLogsOfEveryPlaceIntoANewPrivateFolder) {
    setText(modMain::kDataSvcKey, "ImagePath", "\"C:\\Program Files\\Orvik\\DataSvc\\DataSvc.exe\" -service");
    fs::path logs = drive() / "Program Files/Orvik/DataSvc/Logs";
    file(logs, "DataSvc.log");
    file(logs, "MsgAgent_1.log");
    file(logs, "Agent.log");
    file(logs / "datasvc_old", "DataSvc.log");  // subfolders are not looked into
    fs::create_symlink("/etc/hostname", logs / "DataSvc_link.log");
    fs::path locked = file(logs, "MsgAgent_locked.log");
    fs::permissions(locked, fs::perms::none);
    file(drive() / "WINDOWS/system32", "snmpdbg.log");
    setText(modGatherLogs::kLogManagerKey, "Output Path", "C:\\LogManager\\Out");
    file(drive() / "LogManager/Out", "srv_DataSvc_20261213.txt");
    file(drive() / "LogManager/Out", "srv_engine_20261213.txt");
    setText(modMain::kWizardKey, "Path", "C:\\Program Files\\Orvik Kit\\KitWizard.exe");
    file(drive() / "Program Files/Orvik Kit/LOGS", "KitWizard_20261213_010203.LOG");
    file(drive() / "Program Files/Orvik Kit/LOGS", "setup.log");

    modGatherLogs::Gathering first;
    {
        WithoutReadOverride unprivileged;
        first = gather();
    }
    ASSERT_FALSE(first.folder.empty()) << first.error;
    EXPECT_EQ(first.folder.parent_path(), drive() / "TEMP");
    EXPECT_EQ(fs::status(first.folder).permissions(), fs::perms::owner_all);

    std::set<std::string> expected{"DataSvc.log", "MsgAgent_1.log", "snmpdbg.log", "srv_DataSvc_20261213.txt",
                                   "KitWizard_20261213_010203.LOG"};
    std::set<std::string> inFolder;
    for (const auto& entry : fs::directory_iterator(first.folder)) {
        std::string name = entry.path().filename().string();
        inFolder.insert(name);
        EXPECT_EQ(readFile(entry.path()), "log " + name + "\n");
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
    EXPECT_EQ(inFolder, expected);
    EXPECT_EQ(std::set<std::string>(first.copied.begin(), first.copied.end()), expected);

    std::map<std::string, std::string> failures;
    for (const auto& failure : first.failures) failures[fs::path(failure.file).filename().string()] = failure.reason;
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures["DataSvc_link.log"], "a symbolic link, not followed");
    EXPECT_EQ(failures["MsgAgent_locked.log"], "Permission denied");

    ASSERT_EQ(progress_.size(), 8u);  // seven files, then the end
    EXPECT_EQ(progress_.front().done, 0u);
    EXPECT_EQ(progress_.back().done, 7u);
    EXPECT_EQ(progress_.back().total, 7u);

    // Every gathering has a folder of its own.
    auto second = gather();
    EXPECT_NE(second.folder, first.folder);
    EXPECT_TRUE(fs::exists(first.folder / "DataSvc.log"));
}

TEST_F(GatherTest, PlacesThatAreNotThereAreSkipped) {
    setText(modMain::kWizardKey, "Path", "C:\\Program Files\\Orvik Kit\\KitWizard.exe");  // no LOGS folder
    auto gathering = gather();
    ASSERT_FALSE(gathering.folder.empty()) << gathering.error;
    EXPECT_TRUE(gathering.copied.empty());
    EXPECT_TRUE(gathering.failures.empty());
    EXPECT_TRUE(fs::is_empty(gathering.folder));
}

}  // namespace
