// The server MIB's data end to end: walks with Net-SNMP's tools through the SNMP service host running
// MsgAgent, while the Quenta server stand-in changes, stops and returns.
#include "end_to_end_fixture.h"

namespace msgagent_test {
namespace {

class DataEndToEnd : public ServerMibEndToEnd {
protected:
    // Waits until every global figure can be read (DataSvc gathers them after its start).
    void WaitForFigures() {
        for (int attempt = 0; attempt < 80; ++attempt) {
            if (machine->Tool("snmpwalk", "2c", {kGlobal}).exitCode == 0) return;
            std::this_thread::sleep_for(250ms);
        }
        ADD_FAILURE() << "the global figures never became readable" << machine->Logs();
    }
    // Waits until a GET of the scalar answers with text in its output.
    bool ScalarAnswers(int column, const std::string& text) {
        for (int attempt = 0; attempt < 80; ++attempt) {
            if (machine->Tool("snmpget", "2c", {kGlobal + "." + std::to_string(column) + ".0"}).output.find(text) !=
                std::string::npos)
                return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }
};

// The port table rows as the stand-in describes ports 1 to n by default.
void ExpectPorts(const std::vector<Line>& lines, size_t ports) {
    for (size_t p = 1; p <= ports; ++p) {
        std::string instance = "." + std::to_string(p);
        EXPECT_EQ(ValueOf(lines, kPort + ".1" + instance), "INTEGER: " + std::to_string(p));
        EXPECT_EQ(ValueOf(lines, kPort + ".2" + instance), "INTEGER: " + std::to_string(p));
        EXPECT_EQ(ValueOf(lines, kPort + ".3" + instance), "STRING: \"Analog\"");
        EXPECT_EQ(ValueOf(lines, kPort + ".4" + instance), "STRING: \"" + std::to_string(1000 + p) + "\"");
        EXPECT_EQ(ValueOf(lines, kPort + ".5" + instance), "INTEGER: 1");  // enabled
        EXPECT_EQ(ValueOf(lines, kPort + ".6" + instance), "INTEGER: 1");  // answers calls (caps 0x3)
        EXPECT_EQ(ValueOf(lines, kPort + ".8" + instance), "INTEGER: 2");  // no dial-out
    }
    EXPECT_EQ(ValueOf(lines, kPort + ".1." + std::to_string(ports + 1)), "");
}

// 3 columns per server, 12 per port, then the 23 scalars: in increasing order, each once, ending at the last.
void ExpectServerMib(const std::vector<Line>& lines, size_t ports) {
    size_t servers = 0;
    for (const Line& line : lines)
        if (line.oid.rfind(kView + ".1.1.1.1.", 0) == 0) ++servers;
    EXPECT_GE(servers, 1u);
    EXPECT_EQ(lines.size(), 3 * servers + 12 * ports + 23);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_LT(Ids(lines[i - 1].oid), Ids(lines[i].oid)) << lines[i].oid;
    for (const Line& line : lines) EXPECT_EQ(line.oid.rfind(kView + ".", 0), 0u) << line.oid;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().oid, kGlobal + ".23.0");
    ExpectPorts(lines, ports);
    EXPECT_EQ(ValueOf(lines, kGlobal + ".1.0"), "INTEGER: 3");  // running
    // The stand-in's default ports: all four inbound, port 2 also outbound (caps 0x201) and busy.
    const char* counts[] = {"INTEGER: 4", "INTEGER: 1", "INTEGER: 4", "INTEGER: 1", "INTEGER: 1", "INTEGER: 1"};
    for (int column = 2; column <= 7; ++column)
        EXPECT_EQ(ValueOf(lines, kGlobal + "." + std::to_string(column) + ".0"), counts[column - 2]) << column;
}

TEST_F(DataEndToEnd, WalksReturnTheWholeMibInOrderOnceEach) {
    WaitForFigures();
    ExpectServerMib(Walk("snmpwalk", "1"), 4);
    ExpectServerMib(Walk("snmpwalk", "2c"), 4);
    ExpectServerMib(Walk("snmpbulkwalk", "2c"), 4);
    EXPECT_EQ(ValueOf(Walk("snmpwalk", "2c", kPort + ".11"), kPort + ".11.1"), "STRING: \"Idle\"");
}

TEST_F(DataEndToEnd, StoppingTheServerAnswersGenErrStoppedAndNoPortsUntilItReturns) {
    ExpectPorts(Walk("snmpbulkwalk", "2c", kPort), 4);
    ASSERT_TRUE(machine->Quenta().stop());
    auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(ScalarAnswers(1, "INTEGER: 1"));  // ServerState: stopped
    EXPECT_TRUE(ScalarAnswers(2, "genErr")) << machine->Logs();
    std::this_thread::sleep_until(stopped + 61s);  // the port table's copy is at most 60 s old
    std::vector<Line> next = ParseLines(machine->Tool("snmpgetnext", "2c", {kPort}).output);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].oid, kGlobal + ".1.0") << "the port table is empty";
    ASSERT_TRUE(machine->Quenta().start());
    EXPECT_TRUE(ScalarAnswers(1, "INTEGER: 3"));
    EXPECT_TRUE(ScalarAnswers(2, "INTEGER: ")) << machine->Logs();
}

// While the server is stopped only ServerState of the global figures has a value: a GET of another answers
// genErr, and GETNEXT and GETBULK pass over them, so that a walk never fails on them.
TEST_F(DataEndToEnd, WalksPassOverTheFiguresOfAStoppedServer) {
    WaitForFigures();
    ASSERT_TRUE(machine->Quenta().stop());
    EXPECT_TRUE(ScalarAnswers(2, "genErr")) << machine->Logs();
    auto globals = [](const std::vector<Line>& lines) {
        std::vector<std::string> names;
        for (const Line& line : lines)
            if (line.oid.rfind(kGlobal + ".", 0) == 0) names.push_back(line.oid + " " + line.value);
        return names;
    };
    const std::vector<std::string> stateOnly{kGlobal + ".1.0 INTEGER: 1"};
    ToolResult next = machine->Tool("snmpgetnext", "2c", {kGlobal + ".1.0"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_NE(next.output.find("No more variables left in this MIB View"), std::string::npos) << next.output;
    for (const std::string& from : {std::string("1.3.6.1.2.1.54"), kPort + ".12"}) {
        ToolResult bulk = machine->Tool("snmpbulkget", "2c", {"-Cn0", "-Cr50", from});
        EXPECT_EQ(bulk.exitCode, 0) << bulk.output;
        EXPECT_EQ(bulk.output.find("genErr"), std::string::npos) << bulk.output;
        if (from == kPort + ".12") {
            EXPECT_EQ(globals(ParseLines(bulk.output)), stateOnly) << bulk.output;
        }
    }
    EXPECT_EQ(globals(Walk("snmpbulkwalk", "2c")), stateOnly);
    EXPECT_EQ(globals(Walk("snmpwalk", "1")), stateOnly);
    ASSERT_TRUE(machine->Quenta().start());
    EXPECT_TRUE(ScalarAnswers(2, "INTEGER: ")) << machine->Logs();
}

TEST_F(DataEndToEnd, ChangedPortsShowAfterTheRefreshThreshold) {
    ExpectPorts(Walk("snmpbulkwalk", "2c", kPort), 4);
    machine->Quenta().setState("ports 6\n");
    std::this_thread::sleep_for(61s);  // the port table's copy is at most 60 s old
    std::vector<Line> ports = Walk("snmpbulkwalk", "2c", kPort);
    EXPECT_EQ(ports.size(), 12u * 6u);
    ExpectPorts(ports, 6);
    machine->Quenta().setState("");
}

}  // namespace
}  // namespace msgagent_test
