// LinkAgent's inventory and discovery MIB through the framework, over the scripted nbrintf, in a network
// namespace of the test's own whose veth pair carries the adapters' addresses.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fake_nbrintf.h"
#include "global_data.h"
#include "interface_inventory.h"
#include "link_mib.h"
#include "refused_set_profile.h"
#include "snmpfw/oid_text.h"
#include "snmpfw/trace.h"
#include "testsupport/scoped_machine_root.h"
#include "win/registry.h"

namespace linkagent::testing {
namespace {

constexpr const char* kView = "1.3.6.1.4.1.9.9.23.1";

uint32_t Address(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

std::string Table(int column, int32_t ifIndex) {
    return std::string(kView) + ".1.1.1." + std::to_string(column) + "." + std::to_string(ifIndex);
}
std::string Global(int column) { return std::string(kView) + ".3." + std::to_string(column) + ".0"; }

struct Answer {
    AsnInteger32 status = 0;
    std::string name;
    int32_t number = 0;
    std::string text;
};

class LinkMibTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root to make a network namespace";
        ASSERT_EQ(std::system("ip link add nbrt0 type veth peer name nbrt1"), 0);
        // 10.7.0.1 on the end with the smaller ifIndex (index0_), 10.7.0.2 on the other.
        int32_t first = static_cast<int32_t>(if_nametoindex("nbrt0"));
        int32_t second = static_cast<int32_t>(if_nametoindex("nbrt1"));
        bool firstSmaller = first < second;
        index0_ = firstSmaller ? first : second;
        index1_ = firstSmaller ? second : first;
        std::string low = firstSmaller ? "nbrt0" : "nbrt1", high = firstSmaller ? "nbrt1" : "nbrt0";
        ASSERT_EQ(std::system(("ip addr add 10.7.0.1/24 dev " + low + " && ip addr add 10.7.0.2/24 dev " + high).c_str()),
                  0);
        ResetFake();
    }

    // Two adapters on the veth ends, listed in the reverse of their ifIndex order.
    void TwoAdapters() {
        Fake().Adapter("NBR_b").address = Address("10.7.0.2");
        Fake().Adapter("NBR_a").address = Address("10.7.0.1");
    }

    void StartAgent() {
        CInterfaceList::Instance().Build();
        impl_ = std::make_unique<snmpfw::CSnmpImpl>(LinkAgentVariant(), gLinkMibView);
        InitSnmpImpl(impl_.get());
        Fake().calls.clear();
    }

    Answer Ask(BYTE code, const std::string& dotted, const AsnAny& value = {}) {
        SnmpVarBindList list{static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind))), 1};
        list.list[0].name = snmpfw::ToOid(*snmpfw::ParseDottedText(dotted));
        list.list[0].value = value;
        AsnInteger32 status = 0, index = 0;
        EXPECT_TRUE(impl_->Query(code, &list, &status, &index));
        Answer answer;
        answer.status = status;
        answer.name = snmpfw::OidToDottedString(snmpfw::ToIds(list.list[0].name));
        const AsnAny& result = list.list[0].value;
        if (result.asnType == ASN_OCTETSTRING)
            answer.text.assign(reinterpret_cast<const char*>(result.asnValue.string.stream), result.asnValue.string.length);
        else
            answer.number = result.asnValue.number;
        SnmpUtilVarBindListFree(&list);
        return answer;
    }
    Answer Get(const std::string& dotted) { return Ask(SNMP_PDU_GET, dotted); }
    Answer Set(const std::string& dotted, int32_t number, BYTE type = ASN_INTEGER) {
        AsnAny value{};
        value.asnType = type;
        value.asnValue.number = number;
        return Ask(SNMP_PDU_SET, dotted, value);
    }

    std::vector<std::string> Walk() {
        std::vector<std::string> names;
        std::string at = kView;
        for (int step = 0; step < 100; ++step) {
            Answer answer = Ask(SNMP_PDU_GETNEXT, at);
            EXPECT_EQ(answer.status, SNMP_ERRORSTATUS_NOERROR) << at;
            EXPECT_GT(*snmpfw::ParseDottedText(answer.name), *snmpfw::ParseDottedText(at));
            at = answer.name;
            names.push_back(at);
            if (at.rfind(std::string(kView) + ".", 0) != 0) break;
        }
        return names;
    }

    testsupport::ScopedMachineRoot root_;
    int32_t index0_ = 0, index1_ = 0;
    std::unique_ptr<snmpfw::CSnmpImpl> impl_;
};

TEST_F(LinkMibTest, InventoryPairsAdaptersWithTheirInterfacesAndGivesUnlistedOnesUniqueIndexes) {
    TwoAdapters();
    Fake().Adapter("NBR_unsent");                                // 0.0.0.0 before its first send
    Fake().Adapter("NBR_elsewhere").address = Address("10.99.0.1");  // not an address of this machine
    ASSERT_TRUE(CInterfaceList::Instance().Build());
    const CInterfaceList& list = CInterfaceList::Instance();
    ASSERT_EQ(list.length(), 4u);
    int32_t largest = std::max(index0_, std::max(index1_, static_cast<int32_t>(if_nametoindex("lo"))));
    struct Expected {
        int32_t ifIndex;
        const char* name;
    };
    const Expected expected[] = {
        {index0_, "NBR_a"}, {index1_, "NBR_b"}, {largest + 1, "NBR_unsent"}, {largest + 2, "NBR_elsewhere"}};
    for (uint32_t i = 0; i < list.length(); ++i) {
        EXPECT_EQ(list[i].IfIndex(), expected[i].ifIndex) << i;
        EXPECT_TRUE(list[i].GetName() == expected[i].name) << i;
        EXPECT_EQ(list[i].EnableState(), 1);
        EXPECT_EQ(list[i].Interval(), 60);
    }
    EXPECT_EQ(Fake().openHandles, 0);
}

TEST_F(LinkMibTest, AFailedBuildKeepsTheEntriesBeforeItSorted) {
    Fake().Adapter("NBR_b").address = Address("10.7.0.2");
    Fake().Adapter("NBR_a").address = Address("10.7.0.1");
    Fake().Adapter("NBR_c").addressFails = true;
    EXPECT_FALSE(CInterfaceList::Instance().Build());
    const CInterfaceList& list = CInterfaceList::Instance();
    ASSERT_EQ(list.length(), 2u);
    EXPECT_TRUE(list[0].GetName() == "NBR_a");
    EXPECT_TRUE(list[1].GetName() == "NBR_b");
    EXPECT_EQ(Fake().openHandles, 0);

    Fake().nameList = "   ";
    EXPECT_TRUE(CInterfaceList::Instance().Build());
    EXPECT_EQ(list.length(), 0u);
}

TEST_F(LinkMibTest, WalkVisitsEveryRowAndScalarInOrderAndLeavesTheView) {
    TwoAdapters();
    Fake().Adapter("NBR_b").enabled = false;
    Fake().deviceId = "quenta.example.net";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD interval = 30;
    RegSetValueExW(key, u"TransmitFrequency", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&interval), sizeof(interval));
    RegCloseKey(key);
    StartAgent();

    std::vector<std::string> expected = {Table(1, index0_), Table(1, index1_), Table(2, index0_), Table(2, index1_),
                                         Global(1), Global(2), Global(3), Global(4), "1.3.6.1.4.1.9.9.23.2"};
    EXPECT_EQ(Walk(), expected);
    EXPECT_EQ(Get(Table(1, index1_)).number, index1_);
    EXPECT_EQ(Get(Table(2, index0_)).number, 1);
    EXPECT_EQ(Get(Table(2, index1_)).number, 2);
    EXPECT_EQ(Get(Global(1)).number, 1);
    EXPECT_EQ(Get(Global(2)).number, 30);
    EXPECT_EQ(Get(Global(3)).number, 180);
    EXPECT_EQ(Get(Global(4)).text, "quenta.example.net");
    EXPECT_EQ(Fake().openHandles, 0);
}

TEST_F(LinkMibTest, GlobalGroupAnswersWithoutAdaptersOrDriver) {
    struct Case {
        const char* what;
        bool present;
        std::optional<std::string> names;
        int32_t holdTime;
    };
    for (const Case& c : {Case{"no driver", false, std::nullopt, 0}, Case{"no adapter", true, std::nullopt, 0},
                          Case{"blanks only", true, "  ", -1}}) {
        SCOPED_TRACE(c.what);
        ResetFake();
        Fake().present = c.present;
        Fake().nameList = c.names;
        StartAgent();
        EXPECT_EQ(Walk().front(), Global(1));
        EXPECT_EQ(Get(Global(1)).number, 2);
        EXPECT_EQ(Get(Global(2)).number, 0);  // no "TransmitFrequency" yet
        EXPECT_EQ(Get(Global(3)).number, c.holdTime);
        EXPECT_EQ(Get(Global(4)).text, "");
        EXPECT_EQ(Set(Global(2), 30).status, SNMP_ERRORSTATUS_BADVALUE);  // applied to nothing
    }
}

TEST_F(LinkMibTest, GlobalSetsCheckTheirRangesAndReachEveryAdapter) {
    TwoAdapters();
    StartAgent();
    struct Case {
        int column;
        int32_t value;
        AsnInteger32 status;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {1, 3, SNMP_ERRORSTATUS_BADVALUE, {}},
        {1, 2, SNMP_ERRORSTATUS_NOERROR, {"NBRStopAllInterfaces"}},
        {1, 1, SNMP_ERRORSTATUS_NOERROR, {"NBRStartAllInterfaces"}},
        {2, 4, SNMP_ERRORSTATUS_BADVALUE, {}},
        {2, 255, SNMP_ERRORSTATUS_BADVALUE, {}},
        {2, 5, SNMP_ERRORSTATUS_NOERROR, {"NBRSetTransmitFrequency NBR_b 5", "NBRSetTransmitFrequency NBR_a 5"}},
        {2, 254, SNMP_ERRORSTATUS_NOERROR, {"NBRSetTransmitFrequency NBR_b 254", "NBRSetTransmitFrequency NBR_a 254"}},
        {3, 9, SNMP_ERRORSTATUS_BADVALUE, {}},
        {3, 256, SNMP_ERRORSTATUS_BADVALUE, {}},
        {3, 10, SNMP_ERRORSTATUS_NOERROR, {"NBRSetHoldTime NBR_b 10", "NBRSetHoldTime NBR_a 10"}},
        {3, 255, SNMP_ERRORSTATUS_NOERROR, {"NBRSetHoldTime NBR_b 255", "NBRSetHoldTime NBR_a 255"}},
        {4, 7, SNMP_ERRORSTATUS_NOSUCHNAME, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + " := " + std::to_string(c.value));
        int32_t before = Get(Global(c.column == 4 ? 1 : c.column)).number;
        Fake().calls.clear();
        EXPECT_EQ(Set(Global(c.column), c.value).status, c.status);
        EXPECT_EQ(Fake().calls, c.calls);
        if (c.column != 4) {
            EXPECT_EQ(Get(Global(c.column)).number, c.status == SNMP_ERRORSTATUS_NOERROR ? c.value : before);
        }
    }
    Fake().calls.clear();
    EXPECT_EQ(Set(Global(2), 30, ASN_OCTETSTRING).status, SNMP_ERRORSTATUS_WRONGTYPE);
    EXPECT_EQ(Set(Global(2), 30, ASN_TIMETICKS).status, SNMP_ERRORSTATUS_WRONGTYPE);
    EXPECT_TRUE(Fake().calls.empty());
    EXPECT_EQ(Fake().openHandles, 0);
}

TEST_F(LinkMibTest, ARefusalOnOneAdapterLeavesTheCacheAndTheAdaptersAfterIt) {
    Fake().Adapter("NBR_1").address = Address("10.7.0.1");
    Fake().Adapter("NBR_2").setFails = true;
    Fake().Adapter("NBR_3");
    StartAgent();
    EXPECT_EQ(Set(Global(3), 30).status, SNMP_ERRORSTATUS_BADVALUE);
    EXPECT_EQ(Fake().Adapter("NBR_1").holdTime, 30);
    EXPECT_EQ(Fake().Adapter("NBR_3").holdTime, 180);
    EXPECT_EQ(Get(Global(3)).number, 180);
}

TEST_F(LinkMibTest, InterfaceSetsFollowTheRunStateAndRefuseMissingRows) {
    TwoAdapters();
    StartAgent();
    EXPECT_EQ(Set(Table(2, index0_), 1).status, SNMP_ERRORSTATUS_NOERROR);  // already sending
    EXPECT_TRUE(Fake().calls.empty());
    EXPECT_EQ(Set(Table(2, index0_), 2).status, SNMP_ERRORSTATUS_NOERROR);
    EXPECT_EQ(Fake().calls, std::vector<std::string>{"NBRStopInterface NBR_a"});
    EXPECT_EQ(Get(Table(2, index0_)).number, 2);

    ASSERT_EQ(Set(Global(1), 2).status, SNMP_ERRORSTATUS_NOERROR);
    Fake().calls.clear();
    EXPECT_EQ(Set(Table(2, index0_), 1).status, SNMP_ERRORSTATUS_INCONSISTENTVALUE) << "taken while running";
    EXPECT_EQ(Set(Table(2, index0_), 3).status, SNMP_ERRORSTATUS_BADVALUE) << "never taken";
    EXPECT_TRUE(Fake().calls.empty());
    ASSERT_EQ(Set(Global(1), 1).status, SNMP_ERRORSTATUS_NOERROR);

    EXPECT_EQ(Set(Table(2, index0_), 3).status, SNMP_ERRORSTATUS_BADVALUE);
    EXPECT_EQ(Set(Table(1, index0_), 9).status, SNMP_ERRORSTATUS_NOSUCHNAME) << "an ifIndex is not writable";
    for (int32_t missing : {0, 4242}) {
        EXPECT_EQ(Set(Table(2, missing), 1).status, SNMP_ERRORSTATUS_NOSUCHNAME) << missing;
        EXPECT_EQ(Get(Table(2, missing)).status, SNMP_ERRORSTATUS_NOSUCHNAME) << missing;
    }

    Fake().Adapter("NBR_b").openFails = true;  // unbound since the inventory was built
    EXPECT_EQ(Get(Table(2, index1_)).status, SNMP_ERRORSTATUS_GENERR);
    EXPECT_EQ(Fake().openHandles, 0);
}

TEST_F(LinkMibTest, ARefusedIntegerSetLeavesTheProfileInTheAgentFolder) {
    std::filesystem::path folder = root_.driveC() / "Kit";
    std::filesystem::create_directories(folder);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tolvex Systems, Inc.\\SnmpNBRAgent\\CurrentVersion", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string pathname = u"C:\\Kit\\LinkAgent.dll";
    RegSetValueExW(key, u"Pathname", 0, REG_SZ, reinterpret_cast<const BYTE*>(pathname.c_str()),
                   static_cast<DWORD>((pathname.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    ASSERT_EQ(AgentFolder(), folder);
    TwoAdapters();
    StartAgent();
    EXPECT_EQ(Set(Global(1), 7).status, SNMP_ERRORSTATUS_BADVALUE);
    EXPECT_TRUE(std::filesystem::exists(folder / "apocalypse"));
}

TEST(LinkAgentTraceTest, TheSettingsReportNamesTheAgentSourceAndItsTwoLines) {
    testsupport::ScopedMachineRoot root;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tolvex Systems, Inc.\\KitSettings", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD level = SNMP_LOG_ERROR;
    RegSetValueExW(key, u"SnmpLogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
    RegCloseKey(key);
    ::testing::internal::CaptureStderr();
    snmpfw::SnmpTraceConfig(LinkAgentVariant());
    std::string out = ::testing::internal::GetCapturedStderr();
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    EXPECT_EQ(out,
              "LinkAgent::SnmpTraceConfig: Setting SnmpLogOutput to [hr=0x00000001] "
              "src=[LinkAgent/entry_points.cpp (61)]\n"
              "LinkAgent::SnmpTraceConfig: Setting SnmpLogLevel to [hr=0x00000002] "
              "src=[LinkAgent/entry_points.cpp (62)]\n");
}

TEST(RefusedSetProfileTest, WritesTheEntryOwnerOnlyAndNeverThroughALink) {
    testsupport::ScopedMachineRoot root;
    std::filesystem::path folder = root.path() / "agent";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteRefusedSetProfile(folder));
    std::ifstream file(folder / "apocalypse");
    std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(content, "[nbr]\r\nint value=returning error\r\n");
    struct stat status {};
    ASSERT_EQ(stat((folder / "apocalypse").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    std::filesystem::path target = root.path() / "target";
    std::ofstream(target) << "keep";
    std::filesystem::remove(folder / "apocalypse");
    std::filesystem::create_symlink(target, folder / "apocalypse");
    EXPECT_FALSE(WriteRefusedSetProfile(folder));
    std::ifstream kept(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep");
    EXPECT_EQ(LinkAgentVariant().refusedIntegerSet, &NoteRefusedIntegerSet);
    EXPECT_EQ(LinkAgentVariant().refusedSetStatus, SNMP_ERRORSTATUS_BADVALUE);
}

}  // namespace
}  // namespace linkagent::testing
