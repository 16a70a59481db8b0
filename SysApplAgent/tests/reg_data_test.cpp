#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "installed_tree.h"
#include "pdh/proc_fixture.h"
#include "reg_data.h"
#include "snmpfw/oid_text.h"
#include "testsupport/scoped_machine_root.h"
#include "win/pdh.h"

namespace sysappl {
namespace {

using namespace sysappl_test;
using pdh_testing::ProcFixture;

std::vector<std::string> Texts(const snmpfw::MibInstanceList& instances) {
    std::vector<std::string> texts;
    for (const auto& instance : instances) texts.push_back(snmpfw::OidToDottedString(instance->Name()));
    return texts;
}

template <class Producer>
std::vector<std::string> List(RegData& store, Producer producer) {
    snmpfw::MibInstanceList instances;
    (store.*producer)(instances);
    return Texts(instances);
}

class RegDataTest : public ::testing::Test {
protected:
    void SetUp() override { SnmpSvcSetLogLevel(SNMP_LOG_SILENT); }
    testsupport::ScopedMachineRoot root_;
    ProcFixture proc_;
};

TEST_F(RegDataTest, PackagesAndElementsKeepTheirIndexesAcrossWalks) {
    AddApp("Alpha");
    AddElement("Alpha", " 1", {{"Name", "alpha"}});
    AddElement("Alpha", " 2", {{"Name", "alpha-helper"}});
    AddApp("Beta");
    AddElement("Beta", " 1", {{"Name", "beta"}});
    RegData store;
    ASSERT_TRUE(store.UpdateRegData());
    EXPECT_EQ(List(store, &RegData::GetAllInstalledElements), (std::vector<std::string>{"1.1", "1.2", "2.3"}));

    DeleteTree(AppKey("Alpha"));
    AddApp("Aardvark");  // sorts before every other key
    AddElement("Aardvark", " 1", {{"Name", "aardvark"}});
    AddElement("Beta", " 2", {{"Name", "beta-two"}});
    ASSERT_TRUE(store.UpdateRegData());
    EXPECT_EQ(List(store, &RegData::GetAllInstalledPkgs), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(List(store, &RegData::GetAllInstalledElements), (std::vector<std::string>{"2.3", "2.5", "3.4"}));
    std::string keyName;
    ASSERT_TRUE(store.GetPkgKeyName(3, keyName));
    EXPECT_EQ(keyName, "Aardvark") << "rows reopen their key by name, whatever its enumeration position";

    AddApp("Alpha");
    AddElement("Alpha", " 1", {{"Name", "alpha"}});
    ASSERT_TRUE(store.UpdateRegData());
    EXPECT_EQ(List(store, &RegData::GetAllInstalledElements),
              (std::vector<std::string>{"1.1", "2.3", "2.5", "3.4"}));
    int pkgIndex = -1;
    EXPECT_TRUE(store.GetPkgIndex(2, pkgIndex));
    EXPECT_EQ(pkgIndex, 1) << "an element's package, installed again";
    EXPECT_FALSE(store.GetPkgIndex(6, pkgIndex)) << "not handed out yet";
    EXPECT_TRUE(store.GetPkgIndex(4, pkgIndex));
    EXPECT_EQ(pkgIndex, 3);

    DeleteTree(sysappl::kInstalledAppsKey);
    EXPECT_FALSE(store.UpdateRegData());
    EXPECT_TRUE(List(store, &RegData::GetAllInstalledPkgs).empty());
}

TEST_F(RegDataTest, SettingsComeFromTheKitSettingsWithZeroWaitAsMissing) {
    {
        RegData store;
        EXPECT_EQ(store.Settings().registryRefreshTime, 300u);
        EXPECT_EQ(store.Settings().processRefreshTime, 60u);
        EXPECT_EQ(store.Settings().pdhWaitTime, 1000u);
        EXPECT_TRUE(store.IsWin2k3andUp());
    }
    SetKitSetting("RegistryRefreshTime", 0);
    SetKitSetting("ProcessRefreshTime", 5);
    SetKitSetting("PdhWaitTime", 0);
    RegData store;
    EXPECT_EQ(store.Settings().registryRefreshTime, 0u);
    EXPECT_EQ(store.Settings().processRefreshTime, 5u);
    EXPECT_EQ(store.Settings().pdhWaitTime, 1000u);
}

// The generation tells the tables to list their rows again: it changes when a due walk found a changed tree.
TEST_F(RegDataTest, RefreshesWhenTheirPeriodHasPassedOrTheClockWentBack) {
    AddApp("Alpha");
    time_t now = 100000;
    RegData store([&] { return now; });
    EXPECT_TRUE(store.UpdateRegAsNeeded());
    EXPECT_EQ(store.RegistryGeneration(), 1u);
    AddApp("Beta");
    now += 299;
    store.UpdateRegAsNeeded();
    EXPECT_EQ(store.RegistryGeneration(), 1u) << "not due";
    now += 1;
    store.UpdateRegAsNeeded();
    EXPECT_EQ(store.RegistryGeneration(), 2u);
    now += 300;
    store.UpdateRegAsNeeded();
    EXPECT_EQ(store.RegistryGeneration(), 2u) << "a walk of an unchanged tree";
    AddElement("Beta", " 1", {{"Name", "beta"}});
    now += 300;
    store.UpdateRegAsNeeded();
    EXPECT_EQ(store.RegistryGeneration(), 3u) << "an element added";
    SetText(ElementKey("Beta", " 1"), "Name", "gamma");
    now -= 1000;
    store.UpdateRegAsNeeded();
    EXPECT_EQ(store.RegistryGeneration(), 4u) << "the clock set back; an element renamed";
}

TEST_F(RegDataTest, ScanListsProcessesAndTiesThemToTheirApplications) {
    proc_.add({.pid = 1, .executable = "systemd"});
    proc_.add({.pid = 1200, .executable = "systemd", .rssKiB = 3ull << 20});
    proc_.add({.pid = 1300, .executable = "systemd"});
    proc_.add({.pid = 17, .executable = "alpha", .startedSecondsAgo = 90});
    proc_.add({.pid = 18, .executable = "alpha"});
    proc_.add({.pid = 40, .executable = "alphabet"});
    proc_.add({.pid = 16, .executable = "alpha"});
    AddApp("Alpha");
    AddElement("Alpha", " 1", {{"Name", "alpha"}}, {{"RolePrimary", 1}, {"RoleRequired", 1}});
    AddElement("Alpha", " 2", {{"Name", "ALPHA.exe"}});
    AddApp("Beta");
    AddElement("Beta", " 1", {{"Name", "alpha"}}, {{"RolePrimary", 2}});
    RegData store;
    ASSERT_TRUE(store.UpdateRegData());
    time_t before = time(nullptr);
    ASSERT_TRUE(store.UpdateProcessList());

    std::vector<std::pair<int, std::string>> processes;
    for (const ProcessInfo& process : store.Processes()) processes.emplace_back(process.processId, process.szProcessName);
    EXPECT_EQ(processes, (std::vector<std::pair<int, std::string>>{{17, "alpha.exe"}, {18, "alpha.exe"},
                                                                   {40, "alphabet.exe"}, {1200, "systemd.exe"},
                                                                   {1300, "systemd.exe"}}))
        << "every systemd after PID 1 is read under its own instance index";
    EXPECT_EQ(store.Processes()[3].workingSet, 3ull << 30) << "no wrap above 2 GiB";
    int64_t expected = (static_cast<int64_t>(before) - 90 + 11644473600) * 10000000;
    EXPECT_NEAR(static_cast<double>(store.Processes()[0].startTime), static_cast<double>(expected), 2e7);

    EXPECT_EQ(List(store, &RegData::GetAllRunningProcesses),
              (std::vector<std::string>{"0.0.40", "0.0.1200", "0.0.1300", "1.0.17", "1.0.18", "2.0.17", "2.0.18"}))
        << "two elements of one package claim a process once; two packages claim it once each";
    EXPECT_EQ(List(store, &RegData::GetAllRunningPkgs), (std::vector<std::string>{"1.17", "1.18"}))
        << "Beta has no primary element (RolePrimary 2)";
    EXPECT_EQ(List(store, &RegData::GetAllMapEntries),
              (std::vector<std::string>{"17.0.1", "17.0.3", "18.0.1", "18.0.3", "40.0.0", "1200.0.0", "1300.0.0"}));
    EXPECT_TRUE(store.AllRequiredElemRunning(1));
    proc_.remove(17);
    proc_.remove(18);
    ASSERT_TRUE(store.UpdateProcessList());
    EXPECT_FALSE(store.AllRequiredElemRunning(1));
    EXPECT_EQ(List(store, &RegData::GetAllRunningPkgs), std::vector<std::string>{});
}

TEST_F(RegDataTest, AScanThatTimesOutKeepsThePreviousLists) {
    SetKitSetting("PdhWaitTime", 50);
    SetKitSetting("ProcessRefreshTime", 0);
    proc_.add({.pid = 100, .executable = "first"});
    RegData store;
    ASSERT_TRUE(store.UpdateProcAsNeeded());
    proc_.add({.pid = 101, .executable = "second"});
    win::pdh::testing::setEnumObjectsHook([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ERROR_SUCCESS;
    });
    EXPECT_FALSE(store.UpdateProcAsNeeded());
    EXPECT_EQ(store.Processes().size(), 1u);
    EXPECT_EQ(store.ProcessGeneration(), 1u);
    win::pdh::testing::setEnumObjectsHook(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the late thread ends
    EXPECT_TRUE(store.UpdateProcAsNeeded());
    EXPECT_EQ(store.Processes().size(), 2u);
}

TEST_F(RegDataTest, ManyProcessesNeedNoFixedBuffer) {
    for (int pid = 1000; pid < 1600; ++pid) proc_.add({.pid = pid, .executable = "a-rather-long-process-name-" + std::to_string(pid)});
    RegData store;
    ASSERT_TRUE(store.UpdateProcessList());
    EXPECT_EQ(store.Processes().size(), 600u);
}

}  // namespace
}  // namespace sysappl
