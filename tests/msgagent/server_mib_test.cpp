// MsgAgent's traps and refusals end to end: Net-SNMP's tools and snmptrapd against the SNMP service host
// running MsgAgent, with DataSvc and the Quenta server stand-in behind it.
#include "end_to_end_fixture.h"

namespace msgagent_test {
namespace {

class TrapsEndToEnd : public ServerMibEndToEnd {};

TEST_F(TrapsEndToEnd, AMissingObjectAndAnySetAreRefused) {
    const int errorLines = Count(machine->Logs(), " ERROR ");
    ToolResult missing =
        machine->Tool("snmpget", "2c", {kGlobal + ".24.0", kView + ".1.1.1.4.1", kPort + ".1.0", kPort + ".1.99"});
    EXPECT_EQ(Count(missing.output, "No Such Object available"), 2) << missing.output;
    EXPECT_EQ(Count(missing.output, "No Such Instance currently exists"), 2) << missing.output;
    for (const std::string& name : {kGlobal + ".24.0", kPort + ".1.0"}) {
        ToolResult missingV1 = machine->Tool("snmpget", "1", {name});
        EXPECT_NE(missingV1.output.find("noSuchName"), std::string::npos) << missingV1.output;
    }
    // Refusals and walk ends are expected: they write no error line.
    EXPECT_EQ(machine->Tool("snmpwalk", "2c", {kView}).exitCode, 0);
    EXPECT_EQ(Count(machine->Logs(), " ERROR "), errorLines) << machine->Logs();
    for (const char* version : {"1", "2c"}) {
        ToolResult set = machine->Tool("snmpset", version, {kPort + ".5.1", "i", "2"});
        EXPECT_NE(set.exitCode, 0) << set.output;
        EXPECT_TRUE(set.output.find("notWritable") != std::string::npos ||
                    set.output.find("noSuchName") != std::string::npos)
            << set.output;
    }
}

TEST_F(TrapsEndToEnd, TenEventsArriveAsTenTrapsInOrderWithNineBindings) {
    std::string before = machine->TrapReceiver().Output();
    for (int n = 0; n < 10; ++n) EXPECT_EQ(machine->RaiseEvent("KdFlMgr", "ten events " + std::to_string(n)), 0);
    ASSERT_TRUE(machine->TrapReceiver().WaitForOutput("ten events 9", 20)) << machine->TrapReceiver().Output();
    std::string traps = machine->TrapReceiver().Output().substr(before.size());
    size_t last = 0;
    for (int n = 0; n < 10; ++n) {
        size_t at = traps.find("ten events " + std::to_string(n));
        ASSERT_NE(at, std::string::npos) << n;
        EXPECT_GT(at, last);
        last = at;
    }
    EXPECT_EQ(Count(traps, "TRAP1 .1.3.6.1.4.1.9.9.385.0 6 .1 "), 10) << traps;
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(Count(traps, "." + kView + ".3." + std::to_string(n) + " = "), 10) << n;
    EXPECT_NE(traps.find("\"KdFlMgr\""), std::string::npos);
}

// A long text is cut to a DisplayString's 255 octets; the trap keeps its nine bindings.
TEST_F(TrapsEndToEnd, AnEventWithA70000ByteDescriptionArrivesWithItsTextCut) {
    std::string description = "long text " + std::string(70000 - 10, 'x');
    EXPECT_EQ(machine->RaiseEvent("KdFlMgr", description), 0);
    std::string binding = "." + kView + ".3.8 = STRING: \"" + description.substr(0, 255) + "\"";
    ASSERT_TRUE(machine->TrapReceiver().WaitForOutput(binding, 20)) << machine->Logs();
    std::string output = machine->TrapReceiver().Output();
    std::string trap = output.substr(output.rfind("TRAP1 ", output.find(binding)));
    trap = trap.substr(0, trap.find('\n'));
    EXPECT_EQ(trap.rfind("TRAP1 .1.3.6.1.4.1.9.9.385.0 6 .1 ", 0), 0u) << trap;
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(Count(trap, "." + kView + ".3." + std::to_string(n) + " = "), 1) << n;
}

TEST_F(TrapsEndToEnd, AnEventAfterDataSvcRestartedStillArrives) {
    EXPECT_EQ(machine->RaiseEvent("KdFlMgr", "before the restart"), 0);
    ASSERT_TRUE(machine->TrapReceiver().WaitForOutput("before the restart", 20));
    machine->RestartDataSvc();
    EXPECT_EQ(machine->RaiseEvent("KdFlMgr", "after the restart"), 0);
    EXPECT_TRUE(machine->TrapReceiver().WaitForOutput("after the restart", 20)) << machine->TrapReceiver().Output();
}

TEST_F(TrapsEndToEnd, EventsRaisedWhileTheAgentIsNotLoadedArriveOnceItIs) {
    machine->StopHost();
    machine->ControlDataSvc(true);
    EXPECT_EQ(machine->RaiseEvent("KdFlMgr", "while unloaded"), 1);  // queued, no agent listening
    machine->StartHost();
    EXPECT_TRUE(machine->TrapReceiver().WaitForOutput("while unloaded", 20)) << machine->TrapReceiver().Output();
}

}  // namespace
}  // namespace msgagent_test
