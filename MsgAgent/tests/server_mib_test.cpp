// The server MIB's shape, order and values through the agent object's query loop.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent_query.h"

namespace msgagent::testing {
namespace {

const std::string kView = "1.3.6.1.4.1.9.9.385.1";
const std::string kServer = kView + ".1.1.1";
const std::string kPort = kView + ".1.2.1";
const std::string kGlobal = kView + ".2";

class ServerMibTest : public ::testing::Test {
protected:
    ServerMibAgent agent;

    void SetUp() override {
        agent.tables.servers = {{u"alpha", u"5.1"}, {u"beta", u"5.2"}};
        agent.tables.ports = {Port(7), Port(2)};
        for (int p = 0; p <= static_cast<int>(GlobalProperty::KdLicUtilizationVMISubscribers); ++p)
            agent.globals.values[static_cast<GlobalProperty>(p)] = 100 + p;
        for (auto yesNo : {GlobalProperty::LicAMISIsLicensed, GlobalProperty::LicMaxMsgRecLenIsLicensed,
                           GlobalProperty::LicPoolingIsEnabled})
            agent.globals.values[yesNo] = 1;
        agent.Initialize();
    }
};

TEST_F(ServerMibTest, WalkVisitsServerTablePortTableAndTheScalarsInOrderOnce) {
    std::vector<std::string> expected;
    for (int column = 1; column <= 3; ++column)
        for (int row = 1; row <= 2; ++row) expected.push_back(kServer + "." + std::to_string(column) + "." + std::to_string(row));
    for (int column = 1; column <= 12; ++column)
        for (int port : {2, 7}) expected.push_back(kPort + "." + std::to_string(column) + "." + std::to_string(port));
    for (int column = 1; column <= 23; ++column) expected.push_back(kGlobal + "." + std::to_string(column) + ".0");
    expected.push_back("1.3.6.1.4.1.9.9.385.2");
    EXPECT_EQ(agent.Walk(), expected);
}

TEST_F(ServerMibTest, ValuesOfTheThreeObjects) {
    Answer name = agent.Get(kServer + ".2.2");
    EXPECT_EQ(name.type, ASN_OCTETSTRING);
    EXPECT_EQ(name.text, "beta");
    EXPECT_EQ(agent.Get(kServer + ".3.1").text, "5.1");
    EXPECT_EQ(agent.Get(kServer + ".1.2").number, 2);

    // Port 2 was enumerated second: row number 2, instance its Number.
    EXPECT_EQ(agent.Get(kPort + ".1.2").number, 2);
    EXPECT_EQ(agent.Get(kPort + ".2.7").number, 7);
    EXPECT_EQ(agent.Get(kPort + ".3.7").text, "integration 7");
    EXPECT_EQ(agent.Get(kPort + ".11.2").text, "Idle");
    EXPECT_EQ(agent.Get(kPort + ".12.2").text, "");

    // Column 3 is PortsActive, not PortsInbound; the yes/no figures are truth values.
    EXPECT_EQ(agent.Get(kGlobal + ".3.0").number, 100 + static_cast<int>(GlobalProperty::PortsActive));
    EXPECT_EQ(agent.Get(kGlobal + ".4.0").number, 100 + static_cast<int>(GlobalProperty::PortsInbound));
    EXPECT_EQ(agent.Get(kGlobal + ".15.0").number, 1);
    EXPECT_EQ(agent.Get(kGlobal + ".18.0").number, 2);  // DataSvc's 117
    EXPECT_EQ(agent.Get(kGlobal + ".23.0").number, 100 + static_cast<int>(GlobalProperty::KdLicUtilizationVMISubscribers));
}

TEST_F(ServerMibTest, PortFlagsAreTruthValuesAndTextsAreCutToTheirFields) {
    PortEntry odd = Port(3, 0);
    odd.answerCalls = -1;
    odd.objectId = std::u16string(60, u'o');
    odd.state = std::u16string(253, u'x') + u"\u00e9";  // the two-byte character does not fit in 254 bytes
    agent.tables.ports = {odd};
    agent.tables.servers = {{std::u16string(300, u's'), std::u16string(200, u'v')}};
    agent.now += 100;
    EXPECT_EQ(agent.Get(kPort + ".5.3").number, 2);
    EXPECT_EQ(agent.Get(kPort + ".6.3").number, 2);
    EXPECT_EQ(agent.Get(kPort + ".12.3").text, std::string(39, 'o'));
    EXPECT_EQ(agent.Get(kPort + ".11.3").text, std::string(253, 'x'));
    EXPECT_EQ(agent.Get(kServer + ".2.1").text, std::string(254, 's'));
    EXPECT_EQ(agent.Get(kServer + ".3.1").text, std::string(127, 'v'));
}

// Missing rows, instance 0 of a table and names that are no object answer noSuchName; the names that are no
// object carry the value type noSuchObject, so that an SNMPv2 host can tell them apart.
TEST_F(ServerMibTest, UndeclaredColumnsMissingRowsAndInstanceZeroAreNoSuchName) {
    struct Case {
        std::string name;
        bool noObject;
    } cases[] = {
        {kServer + ".2.3", false}, {kPort + ".2.3", false},  // missing rows
        {kServer + ".1.0", false}, {kPort + ".2.0", false},  // instance 0 of a table column
        {kGlobal + ".2.1", false},                           // a scalar's instance other than 0
        {kGlobal + ".24.0", true}, {kServer + ".4.1", true}, {kPort + ".99.1", true}, {kView + ".3.1", true},
    };
    for (const Case& c : cases) {
        Answer answer = agent.Get(c.name);
        EXPECT_EQ(answer.status, SNMP_ERRORSTATUS_NOSUCHNAME) << c.name;
        EXPECT_EQ(answer.type == SNMP_EXCEPTION_NOSUCHOBJECT, c.noObject) << c.name;
    }
    EXPECT_EQ(agent.Get(kServer + ".2.01").status, SNMP_ERRORSTATUS_NOERROR);  // the same sub-ids as 2.1

    ServerMibAgent empty;  // DataSvc has no rows yet
    empty.Initialize();
    for (const std::string& name : {kServer + ".1.0", kPort + ".1.0", kPort + ".2.1"})
        EXPECT_EQ(empty.Get(name).status, SNMP_ERRORSTATUS_NOSUCHNAME) << name;
}

TEST_F(ServerMibTest, SetIsRefusedWithoutReachingDataSvc) {
    int reads = agent.globals.reads;
    for (const std::string& name : {kGlobal + ".2.0", kPort + ".5.7", kServer + ".2.1"})
        EXPECT_EQ(agent.Ask(SNMP_PDU_SET, name).status, SNMP_ERRORSTATUS_NOSUCHNAME) << name;
    EXPECT_EQ(agent.globals.reads, reads);
}

// A failing or missing GlobalData object is created again and read once more within the same request.
TEST_F(ServerMibTest, GlobalFigureFailuresRecreateTheObjectAndRetryOnce) {
    const std::string ports = kGlobal + ".2.0";
    struct Case {
        const char* what;
        void (*arrange)(FakeGlobals&);
        AsnInteger32 status;
        int reads, recreations;
    } cases[] = {
        {"the object died with DataSvc", [](FakeGlobals& g) { g.gone = static_cast<HRESULT>(0x800706BAu); },
         SNMP_ERRORSTATUS_NOERROR, 2, 1},
        {"no object held", [](FakeGlobals& g) { g.held = false; }, SNMP_ERRORSTATUS_NOERROR, 1, 1},
        {"no object can be made",
         [](FakeGlobals& g) {
             g.held = false;
             g.createSucceeds = false;
         },
         SNMP_ERRORSTATUS_GENERR, 0, 1},
        {"the read fails again", [](FakeGlobals& g) { g.results[GlobalProperty::Ports] = static_cast<HRESULT>(0x800706BAu); },
         SNMP_ERRORSTATUS_GENERR, 2, 1},
        {"no value now", [](FakeGlobals& g) { g.results[GlobalProperty::Ports] = S_FALSE; }, SNMP_ERRORSTATUS_GENERR, 1, 0},
        // A real -1 (4294967295 ports) cannot be told from no value.
        {"-1", [](FakeGlobals& g) { g.values[GlobalProperty::Ports] = -1; }, SNMP_ERRORSTATUS_GENERR, 1, 0},
    };
    for (const Case& c : cases) {
        ServerMibAgent fresh;
        fresh.globals.values[GlobalProperty::Ports] = 101;
        fresh.Initialize();
        c.arrange(fresh.globals);
        int reads = fresh.globals.reads, recreations = fresh.globals.recreations;
        Answer answer = fresh.Get(ports);
        EXPECT_EQ(answer.status, c.status) << c.what;
        if (c.status == SNMP_ERRORSTATUS_NOERROR) {
            EXPECT_EQ(answer.number, 101) << c.what;
        }
        EXPECT_EQ(fresh.globals.reads - reads, c.reads) << c.what;
        EXPECT_EQ(fresh.globals.recreations - recreations, c.recreations) << c.what;
    }
}

// A figure that cannot be read answers a GET with genErr; a walk passes over it to the next figure.
TEST_F(ServerMibTest, AWalkPassesOverAFigureThatCannotBeRead) {
    agent.globals.results[GlobalProperty::PortsInbound] = S_FALSE;
    EXPECT_EQ(agent.Get(kGlobal + ".4.0").status, SNMP_ERRORSTATUS_GENERR);
    std::vector<std::string> walk = agent.Walk();
    auto figure = std::find(walk.begin(), walk.end(), kGlobal + ".3.0");
    ASSERT_NE(figure, walk.end());
    EXPECT_EQ(*std::next(figure), kGlobal + ".5.0");
    EXPECT_EQ(walk.back(), "1.3.6.1.4.1.9.9.385.2");
}

// The MIB build and requests trace their steps at debug level; refusals and the end of a walk write no
// error line.
TEST_F(ServerMibTest, RequestsTraceAtDebugLevelAndRefusalsWriteNoErrorLine) {
    DebugLog log;
    ServerMibAgent built;
    agent.now += 61;  // the port table is read again
    EXPECT_EQ(agent.Get(kPort + ".2.7").number, 7);
    EXPECT_EQ(agent.Get(kGlobal + ".1.0").number, 100);
    for (const std::string& missing : {kPort + ".2.99", kPort + ".1.0", kGlobal + ".24.0", kServer + ".4.1"})
        EXPECT_EQ(agent.Get(missing).status, SNMP_ERRORSTATUS_NOSUCHNAME);
    EXPECT_EQ(agent.Walk().back(), "1.3.6.1.4.1.9.9.385.2");
    std::string text = log.Text();
    for (const char* line : {"DEBUG Entering CMMQuentaPortTable::Refresh", "DEBUG Exiting  CMMQuentaPortTable::Refresh",
                             "DEBUG CMMQuentaPortTable::GetValue nIndex = 2", "DEBUG QuentaPortData::GetValue nIndex = 2",
                             "DEBUG CMMQuentaGlobalData::GetValue nIndex = 1", "DEBUG QuentaGlobalData::GetValue nIndex = 1",
                             "DEBUG QuentaData::GetValue nIndex = 2", "DEBUG   Error encountered.",
                             "DEBUG   No more objects in this MIB.", "DEBUG nOctet = 12; Access = 0; Type=4",
                             "DEBUG Entering CSnmpQuentaPortMibEntry::CSnmpQuentaPortMibEntry"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(("\n" + text).find("\nERROR "), std::string::npos) << text;
}

// ---- Refresh rules ---------------------------------------------------------------------------

TEST_F(ServerMibTest, ServerTableIsServedFromItsCopyUpTo65SecondsAndReadAgainAt66) {
    int reads = agent.tables.serverReads;
    agent.tables.servers = {{u"gamma", u"6.0"}};
    agent.now += 65;
    EXPECT_EQ(agent.Get(kServer + ".2.1").text, "alpha");
    EXPECT_EQ(agent.tables.serverReads, reads);
    agent.now += 1;
    EXPECT_EQ(agent.Get(kServer + ".2.1").text, "gamma");
    EXPECT_EQ(agent.Get(kServer + ".2.2").status, SNMP_ERRORSTATUS_NOSUCHNAME);
    EXPECT_EQ(agent.tables.serverReads, reads + 1);
}

TEST_F(ServerMibTest, PortTableIsServedFromItsCopyUpTo60SecondsAndReadAgainAt61) {
    int reads = agent.tables.portReads;
    agent.tables.ports = {Port(9)};
    agent.now += 60;
    EXPECT_EQ(agent.Get(kPort + ".2.7").number, 7);
    agent.now += 1;
    EXPECT_EQ(agent.Get(kPort + ".2.9").number, 9);
    EXPECT_EQ(agent.Get(kPort + ".2.7").status, SNMP_ERRORSTATUS_NOSUCHNAME);
    EXPECT_EQ(agent.tables.portReads, reads + 1);
}

TEST_F(ServerMibTest, AFailedReadKeepsTheRowsAndTheNextRequestTriesAgain) {
    struct Case {
        ListOutcome outcome;
        bool serverRetries;  // the server table retries at once after this failure
    };
    for (Case c : {Case{ListOutcome::HolderNotCreated, true}, Case{ListOutcome::EnumeratorFailed, true},
                   Case{ListOutcome::NextFailed, false}}) {
        ServerMibAgent fresh;
        fresh.tables.servers = {{u"alpha", u"5.1"}, {u"beta", u"5.2"}};
        fresh.tables.ports = {Port(1), Port(2)};
        fresh.Initialize();
        fresh.tables.serverOutcome = fresh.tables.portOutcome = c.outcome;
        fresh.now += 100;
        EXPECT_EQ(fresh.Get(kServer + ".2.2").text, "beta");
        EXPECT_EQ(fresh.Get(kPort + ".2.2").number, 2);
        int serverReads = fresh.tables.serverReads, portReads = fresh.tables.portReads;
        fresh.Get(kServer + ".2.1");
        fresh.Get(kPort + ".2.1");
        EXPECT_EQ(fresh.tables.serverReads, serverReads + (c.serverRetries ? 1 : 0));
        EXPECT_EQ(fresh.tables.portReads, portReads + 1);
    }
}

// DataSvc's answer without an enumerator says the server has no ports (it is stopped): the table is empty,
// and read again at every request until the server returns.
TEST_F(ServerMibTest, APortTableWithoutEnumeratorIsEmptyAndReadAgainEveryRequest) {
    agent.tables.portOutcome = ListOutcome::NoEnumerator;
    agent.now += 61;
    int reads = agent.tables.portReads;
    EXPECT_EQ(agent.Get(kPort + ".2.7").status, SNMP_ERRORSTATUS_NOSUCHNAME);
    EXPECT_EQ(agent.GetNext(kPort).name, Oid(kGlobal + ".1.0"));
    EXPECT_EQ(agent.tables.portReads, reads + 2);
    agent.tables.portOutcome = ListOutcome::Complete;
    EXPECT_EQ(agent.Get(kPort + ".2.7").number, 7);
}

// While the server is stopped DataSvc has no ports and no global figure but ServerState. One request of many
// varbinds asks DataSvc no more often than one of a single varbind, with the same answers; the next request
// asks again and sees the server that came back.
TEST_F(ServerMibTest, ARequestOfManyVarbindsAsksDataSvcAsOftenAsOneOfASingleVarbind) {
    agent.tables.portOutcome = ListOutcome::NoEnumerator;
    for (int p = static_cast<int>(GlobalProperty::Ports); p <= static_cast<int>(GlobalProperty::KdLicUtilizationVMISubscribers); ++p)
        agent.globals.results[static_cast<GlobalProperty>(p)] = S_FALSE;
    agent.now += 61;
    auto calls = [this] { return agent.tables.portReads + agent.globals.reads + agent.globals.recreations; };
    struct Case {
        BYTE code;
        std::string name, answered;
        int32_t number;
    } cases[] = {
        {SNMP_PDU_GETNEXT, kPort + ".5.1", kGlobal + ".1.0", 1},  // the empty port table, then ServerState
        {SNMP_PDU_GETNEXT, kGlobal + ".1.0", "1.3.6.1.4.1.9.9.385.2", 0},  // over the figures without value
        {SNMP_PDU_GET, kGlobal + ".1.0", kGlobal + ".1.0", 1},
    };
    agent.globals.values[GlobalProperty::ServerState] = 1;  // stopped
    for (const Case& c : cases) {
        int before = calls();
        Answer single = agent.Ask(c.code, c.name);
        int singleCalls = calls() - before;
        before = calls();
        std::vector<Answer> many = agent.AskMany(c.code, std::vector<std::string>(40, c.name));
        EXPECT_EQ(calls() - before, singleCalls) << c.name;
        for (const Answer& answer : many) {
            EXPECT_EQ(answer.status, SNMP_ERRORSTATUS_NOERROR) << c.name;
            EXPECT_EQ(answer.name, Oid(c.answered)) << c.name;
            if (c.number) {
                EXPECT_EQ(answer.number, c.number) << c.name;
            }
        }
        EXPECT_EQ(single.name, Oid(c.answered)) << c.name;
    }
    agent.globals.results.clear();
    agent.tables.portOutcome = ListOutcome::Complete;
    EXPECT_EQ(agent.Get(kGlobal + ".2.0").number, 100 + static_cast<int>(GlobalProperty::Ports));
    EXPECT_EQ(agent.Get(kPort + ".2.7").number, 7);
}

TEST_F(ServerMibTest, EmptyTablesAreReadAgainWhenListedSoNewRowsAppearWithoutAReload) {
    ServerMibAgent fresh;
    fresh.tables.serverOutcome = ListOutcome::HolderNotCreated;  // DataSvc not there at start
    fresh.Initialize();
    fresh.tables.serverOutcome = ListOutcome::Complete;
    EXPECT_EQ(fresh.GetNext(kView).name, Oid(kGlobal + ".1.0"));  // still empty: nothing in DataSvc yet
    fresh.tables.servers = {{u"alpha", u"5.1"}, {u"beta", u"5.2"}};
    fresh.tables.ports = {Port(1), Port(2), Port(3), Port(4)};
    fresh.now += 66;
    EXPECT_EQ(fresh.GetNext(kView).name, Oid(kServer + ".1.1"));
    EXPECT_EQ(fresh.GetNext(kPort).name, Oid(kPort + ".1.1"));
    EXPECT_EQ(fresh.Get(kPort + ".2.4").number, 4);
}

TEST_F(ServerMibTest, AWalkAcrossARefreshThatShrinksTheTableStillReachesTheGlobalGroup) {
    agent.tables.servers = {{u"alpha", u"5.1"}, {u"beta", u"5.2"}, {u"gamma", u"5.3"}};
    agent.now += 66;
    EXPECT_EQ(agent.GetNext(kServer + ".2.2").text, "gamma");
    agent.tables.servers.pop_back();
    agent.now += 66;
    Answer next = agent.GetNext(kServer + ".2.3");
    EXPECT_EQ(next.name, Oid(kServer + ".3.1"));
    EXPECT_EQ(next.text, "5.1");
    std::vector<std::string> walk = agent.Walk();
    EXPECT_EQ(walk.back(), "1.3.6.1.4.1.9.9.385.2");
}

}  // namespace
}  // namespace msgagent::testing
