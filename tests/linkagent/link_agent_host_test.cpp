// LinkAgent.dll in the SNMP service host, judged by Net-SNMP's tools, over NBRIntf.dll and a stand-in driver
// running as the kernel-driver service "NBR", in a network namespace of the test's own whose veth end
// carries the stand-in adapter's address.
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link_agent_test.h"
#include "nbrintf.h"
#include "raw_set.h"
#include "testsupport/scoped_machine_root.h"
#include "win/services.h"

namespace {

using namespace linkagenttest;

// unshare moves the whole test process into a new network namespace, so the veth pair, the SNMP
// host and the tools all share it without ip netns exec.
class LinkAgentHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test skips instead of failing when the process is not root or the namespace cannot
        // be made.
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root to make a network namespace";
        ASSERT_EQ(std::system("ip link set lo up && ip link add nbrh0 type veth peer name nbrh1 && "
                              "ip addr add 10.7.0.2/24 dev nbrh0"),
                  0);
        // The index of nbrh0 is the row index expected in the adapter table.
        ifIndex_ = std::to_string(if_nametoindex("nbrh0"));
        // The driver is running before the host starts, and StartHost returns only once the
        // service answers.
        StartDriver();
        StartHost();
    }
    void TearDown() override {
        host_.reset();
        // If the stop request fails, for example because a test has already stopped the driver,
        // only the handle is closed.
        if (service_) {
            SERVICE_STATUS status{};
            if (ControlService(service_, SERVICE_CONTROL_STOP, &status)) WaitForDriver(SERVICE_STOPPED);
            CloseServiceHandle(service_);
        }
    }

    void StartDriver() {
        // The driver image goes under the machine root's C drive, in the drivers folder that the
        // relative image path System32\drivers\nbr.sys names.
        auto drivers = root_.driveC() / "WINDOWS" / "system32" / "drivers";
        std::filesystem::create_directories(drivers);
        std::filesystem::copy_file(FAKE_NBR_DRIVER, drivers / "nbr.sys");
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        service_ = CreateServiceW(manager, u"NBR", u"NBR", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"System32\\drivers\\nbr.sys", nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
        // The manager handle is needed only to create the service; service_ keeps its own handle,
        // and TearDown closes it.
        CloseServiceHandle(manager);
        ASSERT_NE(service_, nullptr) << GetLastError();
        ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
        ASSERT_EQ(WaitForDriver(SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    }

    // Polls every 10 ms, at most 1000 times (about ten seconds), and returns the last state seen,
    // so the caller compares it with the state it wanted.
    DWORD WaitForDriver(DWORD state) {
        SERVICE_STATUS status{};
        for (int i = 0; i < 1000 && status.dwCurrentState != state; ++i) {
            QueryServiceStatus(service_, &status);
            if (status.dwCurrentState != state) std::this_thread::sleep_for(10ms);
        }
        return status.dwCurrentState;
    }

    void StartHost() {
        port_ = snmptest::FreeUdpPort();
        RegisterLinkAgent(port_);
        // The host's output goes to snmp.log under the root and is shown when the service never
        // answers.
        host_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{BuildDir() + "/system32/snmp.exe", "-console"},
                                                    (root_.path() / "snmp.log").string());
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (Tool("snmpget", "2c", {kView + ".3.1.0"}).exitCode == 0) return;
            std::this_thread::sleep_for(250ms);
        }
        FAIL() << "the SNMP service did not answer: " << host_->Output();
    }

    ToolResult Tool(const std::string& tool, const std::string& version, const std::vector<std::string>& arguments) {
        // No namespace prefix is needed, because this process already runs inside the test's
        // namespace.
        return snmptest::RunTool(ToolCommand(tool, version, port_, arguments));
    }
    std::string Set(const std::string& oid, const std::string& type, const std::string& value) {
        return Tool("snmpset", "1", {oid, type, value}).output;
    }

    // The driver's value as another program on nbrintf sees it.
    static int32_t DriverValue(int32_t (*get)(HANDLE, int32_t*)) {
        // Opens a new handle for each reading, so the value comes from the driver through nbrintf
        // rather than from the agent.
        HANDLE device = NBROpenInterfaceHandle("NBR_test0", nullptr);
        int32_t value = get(device, nullptr);
        NBRCloseInterfaceHandle(device, nullptr);
        return value;
    }

    testsupport::ScopedMachineRoot root_;
    SC_HANDLE service_ = nullptr;
    std::unique_ptr<BackgroundProcess> host_;
    int port_ = 0;
    std::string ifIndex_;
};

// 0 and 180 are the driver's interval and hold time at the start of this fixture, not anything a
// test has set.
TEST_F(LinkAgentHostTest, WalkShowsTheAdapterAndTheDriversSettings) {
    ToolResult walk = Tool("snmpwalk", "2c", {kView});
    ASSERT_EQ(walk.exitCode, 0) << walk.output;
    std::string table = "." + kView + ".1.1.1.";
    std::string expected = table + "1." + ifIndex_ + " = INTEGER: " + ifIndex_ + "\n" +  //
                           table + "2." + ifIndex_ + " = INTEGER: 1\n" +                 //
                           "." + kView + ".3.1.0 = INTEGER: 1\n" +                      //
                           "." + kView + ".3.2.0 = INTEGER: 0\n" +                      //
                           "." + kView + ".3.3.0 = INTEGER: 180\n" +                    //
                           "." + kView + ".3.4.0 = STRING: \"quenta.example\"\n" +  //
                           "." + kView + ".3.4.0 = No more variables left in this MIB View (It is past the end of "
                           "the MIB tree)\n";
    EXPECT_EQ(walk.output, expected);
}

// Accepted SNMPv1 sets have to show in the driver through nbrintf as well as in the response.
TEST_F(LinkAgentHostTest, SetsReachTheDriverAndRefusalsChangeNothing) {
    EXPECT_NE(Set(kView + ".3.2.0", "i", "30").find("INTEGER: 30"), std::string::npos);
    EXPECT_EQ(DriverValue(NBRGetTransmitFrequency), 30);
    EXPECT_NE(Set(kView + ".3.3.0", "i", "90").find("INTEGER: 90"), std::string::npos);
    EXPECT_EQ(DriverValue(NBRGetHoldTime), 90);

    struct Refused {
        std::string column, type, value, error;
    };
    // SNMPv1 reports these as badValue, except column 4, which answers noSuchName; the SNMPv2c
    // test below gives notWritable for that same column.
    const Refused refused[] = {{"2", "i", "4", "badValue"},   {"2", "i", "255", "badValue"},
                               {"3", "i", "9", "badValue"},   {"3", "i", "256", "badValue"},
                               {"2", "s", "30", "badValue"},  {"1", "i", "3", "badValue"},
                               {"4", "s", "x", "noSuchName"}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.column + " := " + r.value);
        EXPECT_NE(Set(kView + ".3." + r.column + ".0", r.type, r.value).find(r.error), std::string::npos);
    }
    // Both the driver and the agent still report 30 and 90, so no refused request changed either
    // of them.
    EXPECT_EQ(DriverValue(NBRGetTransmitFrequency), 30);
    EXPECT_EQ(DriverValue(NBRGetHoldTime), 90);
    ToolResult get = Tool("snmpget", "2c", {kView + ".3.2.0", kView + ".3.3.0"});
    EXPECT_NE(get.output.find("INTEGER: 30"), std::string::npos) << get.output;
    EXPECT_NE(get.output.find("INTEGER: 90"), std::string::npos) << get.output;
}

// A SET answered with an error reaches the driver with none of its values; SNMPv2c refusals say why.
TEST_F(LinkAgentHostTest, ASetWithOneRefusedVarbindChangesNothing) {
    int32_t interval = DriverValue(NBRGetTransmitFrequency);
    // The interval of 20 is valid on its own, but the whole request fails with wrongValue on the
    // second varbind, a hold time of 300, so neither value is written.
    ToolResult set = Tool("snmpset", "2c", {kView + ".3.2.0", "i", "20", kView + ".3.3.0", "i", "300"});
    EXPECT_NE(set.output.find("Reason: wrongValue"), std::string::npos) << set.output;
    EXPECT_NE(set.output.find("Failed object: ." + kView + ".3.3.0"), std::string::npos) << set.output;
    EXPECT_EQ(DriverValue(NBRGetTransmitFrequency), interval);
    EXPECT_EQ(DriverValue(NBRGetHoldTime), 180);
    ToolResult get = Tool("snmpget", "2c", {kView + ".3.2.0", kView + ".3.3.0"});
    // The agent still answers 0 and 180, so it kept nothing from the failed request either.
    EXPECT_EQ(get.output, "." + kView + ".3.2.0 = INTEGER: 0\n." + kView + ".3.3.0 = INTEGER: 180\n");

    struct Refused {
        std::string name, type, value, reason;
    };
    // Each SNMPv2c refusal names its reason; the same write to the index column answers noSuchName
    // under SNMPv1 and leaves the index readable as before.
    const Refused refused[] = {{kView + ".3.2.0", "s", "30", "wrongType"},
                               {kView + ".3.3.0", "u", "30", "wrongType"},
                               {kView + ".1.1.1.1." + ifIndex_, "i", "5", "notWritable"},
                               {kView + ".3.4.0", "s", "x", "notWritable"},
                               {kView + ".1.1.1.2.0", "i", "1", "noCreation"},
                               {kView + ".3.2.0", "i", "4", "wrongValue"}};
    for (const Refused& r : refused) {
        ToolResult answer = Tool("snmpset", "2c", {r.name, r.type, r.value});
        EXPECT_NE(answer.output.find("Reason: " + r.reason), std::string::npos) << r.name << "\n" << answer.output;
    }
    EXPECT_NE(Set(kView + ".1.1.1.1." + ifIndex_, "i", "5").find("noSuchName"), std::string::npos);
    EXPECT_EQ(Tool("snmpget", "2c", {kView + ".1.1.1.1." + ifIndex_}).output,
              "." + kView + ".1.1.1.1." + ifIndex_ + " = INTEGER: " + ifIndex_ + "\n");
}

// A number beyond 32 bits, which Net-SNMP's parser cuts to its low 32 bits, is refused all the same and
// reaches neither the agent nor the driver (snmpset will not send one: the requests are written octet by octet).
TEST_F(LinkAgentHostTest, ANumberBeyondThirtyTwoBitsChangesNothing) {
    // These are the standard SNMP error-status numbers; SNMPv2c requests should fail with
    // wrongValue and SNMPv1 requests with badValue.
    constexpr long kBadValue = 3, kWrongValue = 10;
    const snmptest::RawSetCase cases[] = {
        {"2c", "." + kView + ".3.2.0", {0x02, 5, 0x01, 0, 0, 0, 20}, kWrongValue},  // interval 2^32 + 20
        {"1", "." + kView + ".3.2.0", {0x02, 5, 0x01, 0, 0, 0, 20}, kBadValue},
        {"2c", "." + kView + ".3.1.0", {0x02, 5, 0x01, 0, 0, 0, 2}, kWrongValue},  // run 2^32 + 2
        {"1", "." + kView + ".3.1.0", {0x02, 5, 0x01, 0, 0, 0, 2}, kBadValue},
    };
    // The baseline is taken once; after every case, the driver's interval, its run state and the
    // agent's answers must all still match it.
    const int32_t interval = DriverValue(NBRGetTransmitFrequency);
    const std::string before = Tool("snmpget", "2c", {kView + ".3.1.0", kView + ".3.2.0"}).output;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-v") + c.version + " " + c.name);
        auto answer = snmptest::SendRawSet(port_, c.version, kCommunity, {{c.name, c.value}});
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(answer->errorStatus, c.status);
        // Each request carries a single varbind, so the failed index is always 1.
        EXPECT_EQ(answer->errorIndex, 1);
        EXPECT_EQ(DriverValue(NBRGetTransmitFrequency), interval);
        EXPECT_EQ(DriverValue(NBRIsInterfaceEnabled), 1) << "discovery runs";
        EXPECT_EQ(Tool("snmpget", "2c", {kView + ".3.1.0", kView + ".3.2.0"}).output, before);
    }
}

// The run state and an interface's enable state in one SET are judged as if written at once, in either
// order: an enable state is refused while the request leaves discovery stopped, and then neither is written;
// it is taken while the request starts discovery again, and then written in the request's order (starting
// discovery starts every interface). The refused value is one the column takes in other circumstances:
// inconsistentValue in SNMPv2c, badValue in SNMPv1.
TEST_F(LinkAgentHostTest, ARunStateAndAnEnableStateInOneSetAreJudgedTogether) {
    const std::string run = kView + ".3.1.0", enable = kView + ".1.1.1.2." + ifIndex_;
    struct Case {
        const char* name;
        std::string version, runBefore;
        std::vector<std::string> varbinds;
        // An empty reason means the request is expected to be written.
        std::string reason;       // empty: written
        std::string enableAfter;  // written: the interface's enable state then
    } cases[] = {
        {"stop, then enable", "2c", "1", {run, "i", "2", enable, "i", "1"}, "inconsistentValue"},
        {"enable, then stop", "2c", "1", {enable, "i", "1", run, "i", "2"}, "inconsistentValue"},
        {"stop, then enable (v1)", "1", "1", {run, "i", "2", enable, "i", "1"}, "(badValue)"},
        {"enable, then stop (v1)", "1", "1", {enable, "i", "1", run, "i", "2"}, "(badValue)"},
        {"enable while stopped", "2c", "2", {enable, "i", "1"}, "inconsistentValue"},
        {"start, then enable", "2c", "2", {run, "i", "1", enable, "i", "1"}, "", "1"},
        {"enable, then start", "2c", "2", {enable, "i", "1", run, "i", "1"}, "", "1"},
        {"start, then disable", "2c", "2", {run, "i", "1", enable, "i", "2"}, "", "2"},
        {"disable, then start", "2c", "2", {enable, "i", "2", run, "i", "1"}, "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first sets the run state through SNMPv1, so it starts from a known runBefore
        // whatever the previous case left.
        ASSERT_NE(Set(run, "i", c.runBefore).find("INTEGER: " + c.runBefore), std::string::npos);
        int32_t enabledBefore = DriverValue(NBRIsInterfaceEnabled);
        ToolResult set = Tool("snmpset", c.version, c.varbinds);
        if (c.reason.empty()) {
            EXPECT_EQ(set.exitCode, 0) << set.output;
            // In "disable, then start" the disable is written first and the start then re-enables
            // every interface, so the enable column reads 1, not 2.
            EXPECT_EQ(Tool("snmpget", "2c", {run, enable}).output,
                      "." + run + " = INTEGER: 1\n." + enable + " = INTEGER: " + c.enableAfter + "\n");
            // The driver reports 1 for an enabled interface and 0 for a disabled one.
            EXPECT_EQ(DriverValue(NBRIsInterfaceEnabled), c.enableAfter == "1" ? 1 : 0);
            continue;
        }
        EXPECT_NE(set.output.find("Reason: " + c.reason), std::string::npos) << set.output;
        // Whichever order the varbinds come in, the failure is blamed on the enable varbind, not
        // on the run state.
        EXPECT_NE(set.output.find("Failed object: ." + enable), std::string::npos) << set.output;
        EXPECT_EQ(Tool("snmpget", "2c", {run}).output, "." + run + " = INTEGER: " + c.runBefore + "\n");
        EXPECT_EQ(DriverValue(NBRIsInterfaceEnabled), enabledBefore) << "discovery is left as it was";
    }
}

TEST_F(LinkAgentHostTest, InterfaceStopAndStartAndTheDriverGoing) {
    std::string enable = kView + ".1.1.1.2." + ifIndex_;
    EXPECT_NE(Set(enable, "i", "2").find("INTEGER: 2"), std::string::npos);
    EXPECT_EQ(DriverValue(NBRIsInterfaceEnabled), 0);
    EXPECT_NE(Set(enable, "i", "1").find("INTEGER: 1"), std::string::npos);
    EXPECT_EQ(DriverValue(NBRIsInterfaceEnabled), 1);
    // There is no row with index 0, so SNMPv1 answers noSuchName.
    EXPECT_NE(Set(kView + ".1.1.1.2.0", "i", "1").find("noSuchName"), std::string::npos);

    SERVICE_STATUS status{};
    // Once the driver has stopped, a read of the enable column fails with genErr, while the
    // hold-time scalar still answers with the value the agent had before.
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    ASSERT_EQ(WaitForDriver(SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
    ToolResult get = Tool("snmpget", "1", {enable});
    EXPECT_NE(get.output.find("genErr"), std::string::npos) << get.output;
    get = Tool("snmpget", "2c", {kView + ".3.3.0"});
    EXPECT_NE(get.output.find("INTEGER: 180"), std::string::npos) << "cached values stay: " << get.output;
}

}  // namespace
