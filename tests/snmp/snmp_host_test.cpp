#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host_fixture.h"
#include "idle_connections.h"
#include "raw_set.h"
#include "win/services.h"

namespace snmptest {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// How many of the connections ended.
size_t CountEnded(const std::vector<bool>& ended) {
    return static_cast<size_t>(std::count(ended.begin(), ended.end(), true));
}

class SnmpHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { machine = new SnmpHostMachine(3, Launch::Console, AvailableTransports()); }
    static void TearDownTestSuite() {
        delete machine;
        machine = nullptr;
    }
    static SnmpHostMachine* machine;
};
SnmpHostMachine* SnmpHostTest::machine = nullptr;

const std::string kView = ".1.3.6.1.4.1.99999.1";

// The test agent's objects with three rows, in walk order, as the tools print them.
std::vector<std::string> ExpectedObjects() {
    std::vector<std::string> objects;
    for (int row : {1, 3, 5}) objects.push_back(kView + ".1.1.1." + std::to_string(row) + " = INTEGER: " + std::to_string(row));
    for (int row : {1, 3, 5})
        objects.push_back(kView + ".1.1.2." + std::to_string(row) + " = STRING: \"row " + std::to_string(row) + "\"");
    for (int row : {1, 3, 5})
        objects.push_back(kView + ".1.1.3." + std::to_string(row) + " = Counter32: " + std::to_string(row * 100));
    objects.push_back(kView + ".2.1.0 = INTEGER: 42");
    objects.push_back(kView + ".2.2.0 = STRING: \"orvik test agent\"");
    objects.push_back(kView + ".2.3.0 = INTEGER: 0");
    objects.push_back(kView + ".2.4.0 = INTEGER: 0");
    objects.push_back(kView + ".2.5.0 = INTEGER: 0");
    return objects;
}

std::vector<std::string> ObjectLines(const std::string& output) {
    std::vector<std::string> objects;
    for (const auto& line : Lines(output)) {
        if (line.rfind(".1.", 0) == 0 && line.find("No more variables") == std::string::npos) objects.push_back(line);
    }
    return objects;
}

TEST_F(SnmpHostTest, WalksReturnEveryObjectOnceInOrder) {
    struct Case {
        const char* tool;
        const char* version;
        std::string root;
    } cases[] = {
        {"snmpwalk", "1", kView},
        {"snmpwalk", "2c", kView},
        {"snmpbulkwalk", "2c", kView},
        {"snmpwalk", "1", ".1.3.6.1.4.1.99999"},       // from above the view
        {"snmpbulkwalk", "2c", ".1.3.6.1.4.1.99999"},
    };
    for (const auto& c : cases) {
        auto result = machine->Tool(c.tool, c.version, "public", {c.root});
        EXPECT_EQ(result.exitCode, 0) << c.tool << " -v" << c.version << "\n" << result.output;
        EXPECT_EQ(ObjectLines(result.output), ExpectedObjects()) << c.tool << " -v" << c.version << " " << c.root;
        EXPECT_EQ(result.output.find("OID not increasing"), std::string::npos) << result.output;
    }
}

// The stepping agent's walk: its steps stay inside the host, and where it stops making progress the walk
// moves on to the next view instead of looping or hanging.
TEST_F(SnmpHostTest, StepsOfOtherAgentsAreGuardedAndCapped) {
    const std::string stepping = ".1.3.6.1.4.1.99998.1";
    std::vector<std::string> expected{stepping + ".1.1.1 = INTEGER: 11"};
    for (const auto& object : ExpectedObjects()) expected.push_back(object);
    for (const auto& [tool, version] : {std::pair{"snmpwalk", "1"}, std::pair{"snmpwalk", "2c"}, std::pair{"snmpbulkwalk", "2c"}}) {
        auto result = machine->Tool(tool, version, "public", {".1.3.6.1.4.1"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(ObjectLines(result.output), expected) << tool << " -v" << version;
    }
    auto capped = machine->Tool("snmpgetnext", "2c", "public", {stepping + ".2"});
    EXPECT_EQ(Lines(capped.output), std::vector<std::string>{kView + ".1.1.1.1 = INTEGER: 1"});
}

// The varbinds of one GETNEXT (and of each round of a GETBULK) reach an agent in one call, so that the agent
// answers the request from one reading of its data: the stepping agent answers V.3 with its count of calls.
TEST_F(SnmpHostTest, TheVarbindsOfOneGetNextReachTheAgentInOneCall) {
    const std::string counted = ".1.3.6.1.4.1.99998.1.3";
    struct Case {
        const char* tool;
        std::vector<std::string> options;
    } cases[] = {{"snmpgetnext", {}}, {"snmpbulkget", {"-Cn0", "-Cr1"}}};
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), 12, counted);
        auto result = machine->Tool(c.tool, "2c", "public", arguments);
        std::vector<std::string> lines = Lines(result.output);
        ASSERT_EQ(lines.size(), 12u) << c.tool << "\n" << result.output;
        EXPECT_EQ(lines.front().rfind(".1.3.6.1.4.1.99998.1.4 = INTEGER: ", 0), 0u) << lines.front();
        EXPECT_EQ(std::vector<std::string>(12, lines.front()), lines) << c.tool;
    }
}

TEST_F(SnmpHostTest, GetNextStepsOverGapsAndMissingInstances) {
    struct Case {
        std::string from, next;
    } cases[] = {
        {kView + ".1.1.1.2", kView + ".1.1.1.3 = INTEGER: 3"},     // missing instance
        {kView + ".1.1.2", kView + ".1.1.2.1 = STRING: \"row 1\""},  // column OID
        {kView + ".1.1.9", kView + ".2.1.0 = INTEGER: 42"},        // undeclared column
        {kView + ".0.5.5.5", kView + ".1.1.1.1 = INTEGER: 1"},     // before the first entry
        {kView + ".2.2", kView + ".2.2.0 = STRING: \"orvik test agent\""},
    };
    for (const auto& version : {"1", "2c"}) {
        for (const auto& c : cases) {
            auto result = machine->Tool("snmpgetnext", version, "public", {c.from});
            EXPECT_EQ(Lines(result.output), std::vector<std::string>{c.next}) << "-v" << version << " from " << c.from;
        }
    }
}

// Answers to names with no value: noSuchInstance for an instance an object lacks, noSuchObject for a name that
// is no object; SNMPv1 answers both with noSuchName.
TEST_F(SnmpHostTest, MissingInstancesAndObjectsAreTheirExceptionsOrNoSuchName) {
    const std::string noInstance = "No Such Instance currently exists at this OID";
    const std::string noObject = "No Such Object available on this agent at this OID";
    struct Case {
        std::string name, exception;
    } cases[] = {
        {kView + ".1.1.1.2", noInstance},  // a row the table lacks
        {kView + ".1.1.1.0", noInstance},  // instance 0 of a table's integer column
        {kView + ".1.1.2.0", noInstance},  // and of a string column
        {kView + ".1.1.2", noInstance},    // a column without instance
        {kView + ".2.1.1", noInstance},    // a scalar's instance other than 0
        {kView + ".1.1.9.1", noObject},    // an undeclared column
        {kView + ".2.9.0", noObject},      // an undeclared scalar
        {kView + ".3.1", noObject},        // under the view but under no entry
    };
    for (const auto& c : cases) {
        auto v2 = machine->Tool("snmpget", "2c", "public", {c.name, kView + ".1.1.1.3"});
        EXPECT_EQ(Lines(v2.output), (std::vector<std::string>{c.name + " = " + c.exception,
                                                              kView + ".1.1.1.3 = INTEGER: 3"}))
            << c.name;
        auto v1 = machine->Tool("snmpget", "1", "public", {kView + ".1.1.1.3", c.name});
        EXPECT_NE(v1.exitCode, 0);
        EXPECT_NE(v1.output.find("(noSuchName)"), std::string::npos) << c.name << "\n" << v1.output;
        EXPECT_NE(v1.output.find("Failed object: " + c.name), std::string::npos) << v1.output;
    }
}

TEST_F(SnmpHostTest, SetWritesWritableObjectsAndRefusesReadOnlyOnes) {
    auto set = machine->Tool("snmpset", "2c", "private", {kView + ".1.1.2.3", "s", "renamed"});
    EXPECT_EQ(set.exitCode, 0) << set.output;
    auto get = machine->Tool("snmpget", "1", "public", {kView + ".1.1.2.3"});
    EXPECT_EQ(Lines(get.output), std::vector<std::string>{kView + ".1.1.2.3 = STRING: \"renamed\""});

    auto v2 = machine->Tool("snmpset", "2c", "private", {kView + ".1.1.1.3", "i", "9"});
    EXPECT_NE(v2.exitCode, 0);
    EXPECT_NE(v2.output.find("Reason: notWritable"), std::string::npos) << v2.output;
    auto v1 = machine->Tool("snmpset", "1", "private", {kView + ".2.2.0", "s", "x"});
    EXPECT_NE(v1.exitCode, 0);
    EXPECT_NE(v1.output.find("(noSuchName)"), std::string::npos) << v1.output;
    auto wrongType = machine->Tool("snmpset", "2c", "private", {kView + ".2.1.0", "s", "x"});
    EXPECT_NE(wrongType.output.find("Reason: wrongType"), std::string::npos) << wrongType.output;
    auto unchanged = machine->Tool("snmpget", "2c", "public", {kView + ".2.1.0", kView + ".1.1.1.3"});
    EXPECT_EQ(Lines(unchanged.output),
              (std::vector<std::string>{kView + ".2.1.0 = INTEGER: 42", kView + ".1.1.1.3 = INTEGER: 3"}));
}

// A SET of an instance that a writable object lacks cannot create it: noCreation in SNMPv2c, noSuchName in
// SNMPv1; an instance it has is written in both. A value of a type the object never holds is wrongType first
// (badValue in SNMPv1).
TEST_F(SnmpHostTest, ASetOfAMissingInstanceOfAWritableObjectAnswersNoCreation) {
    struct Case {
        const char* version;
        std::string name, type, value;
        std::string answer;  // empty: written
    } cases[] = {
        {"2c", kView + ".1.1.2.5", "s", "set by v2c", ""},
        {"1", kView + ".1.1.2.5", "s", "set by v1", ""},
        {"2c", kView + ".1.1.2.2", "s", "x", "Reason: noCreation"},  // a row the table lacks
        {"1", kView + ".1.1.2.2", "s", "x", "(noSuchName)"},
        {"2c", kView + ".2.1.1", "i", "7", "Reason: noCreation"},  // a scalar's instance other than 0
        {"1", kView + ".2.1.1", "i", "7", "(noSuchName)"},
        {"2c", kView + ".1.1.2.2", "i", "7", "Reason: wrongType"},
        {"1", kView + ".1.1.2.2", "i", "7", "(badValue)"},
        {"2c", kView + ".2.1.1", "s", "x", "Reason: wrongType"},
        {"1", kView + ".2.1.1", "s", "x", "(badValue)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-v") + c.version + " " + c.name);
        auto set = machine->Tool("snmpset", c.version, "private", {c.name, c.type, c.value});
        if (c.answer.empty()) {
            EXPECT_EQ(set.exitCode, 0) << set.output;
            auto get = machine->Tool("snmpget", "2c", "public", {c.name});
            EXPECT_EQ(Lines(get.output), std::vector<std::string>{c.name + " = STRING: \"" + c.value + "\""});
            continue;
        }
        EXPECT_NE(set.exitCode, 0);
        EXPECT_NE(set.output.find(c.answer), std::string::npos) << set.output;
        EXPECT_NE(set.output.find("Failed object: " + c.name), std::string::npos) << set.output;
    }
}

// A SET answered with an error writes none of its varbinds, the good ones before the bad one included.
TEST_F(SnmpHostTest, ASetWithOneBadVarbindWritesNothing) {
    struct Case {
        std::string name, type, value, answer;
    } bad[] = {
        {kView + ".1.1.2.2", "s", "x", "noCreation"},   // a row the table lacks
        {kView + ".1.1.1.3", "i", "9", "notWritable"},  // a read-only column
        {kView + ".2.3.0", "s", "x", "wrongType"},
    };
    for (const auto& b : bad) {
        auto set = machine->Tool("snmpset", "2c", "private",
                                 {kView + ".2.1.0", "i", "7", kView + ".1.1.2.1", "s", "new", b.name, b.type, b.value});
        EXPECT_NE(set.exitCode, 0);
        EXPECT_NE(set.output.find("Reason: " + b.answer), std::string::npos) << b.name << "\n" << set.output;
        EXPECT_NE(set.output.find("Failed object: " + b.name), std::string::npos) << set.output;
        auto get = machine->Tool("snmpget", "2c", "public", {kView + ".2.1.0", kView + ".1.1.2.1"});
        EXPECT_EQ(Lines(get.output), (std::vector<std::string>{kView + ".2.1.0 = INTEGER: 42",
                                                               kView + ".1.1.2.1 = STRING: \"row 1\""}))
            << b.name;
    }
}

// An INTEGER outside Integer32 is wrongValue (badValue in SNMPv1), under whichever agent it falls, and the
// request writes nothing: neither the good varbinds beside it under the same agent nor those under another.
TEST_F(SnmpHostTest, AnIntegerOutsideInteger32IsWrongValueAndWritesNothing) {
    const std::string stepping = ".1.3.6.1.4.1.99998.1.1.1";
    struct Case {
        const char* version;
        std::string name, answer;
    } cases[] = {
        {"2c", kView + ".2.1.0", "Reason: wrongValue"},
        {"1", kView + ".2.1.0", "(badValue)"},
        {"2c", stepping, "Reason: wrongValue"},  // the good varbinds are under the test agent
        {"1", stepping, "(badValue)"},
    };
    const std::vector<std::string> written{kView + ".1.1.2.1", kView + ".2.3.0", kView + ".2.1.0"};
    const auto before = Lines(machine->Tool("snmpget", "2c", "public", written).output);
    ASSERT_EQ(before.size(), written.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-v") + c.version + " " + c.name);
        // snmpset sends 2^31 + 20 as it is, in five octets
        auto set = machine->Tool("snmpset", c.version, "private",
                                 {written[0], "s", "new", written[1], "i", "9", c.name, "i", "2147483668"});
        EXPECT_NE(set.exitCode, 0);
        EXPECT_NE(set.output.find(c.answer), std::string::npos) << set.output;
        EXPECT_NE(set.output.find("Failed object: " + c.name), std::string::npos) << set.output;
        EXPECT_EQ(Lines(machine->Tool("snmpget", "2c", "public", written).output), before);
    }
}

// Net-SNMP's parser cuts a number beyond its type's 32 bits down to 32 bits, and reads a negative unsigned number
// of four octets or fewer as its 32 bits; the service refuses both all the same, as wrongValue (badValue in
// SNMPv1), and the request writes nothing, under whichever agent the number falls. snmpset will not send such
// numbers: the requests are written octet by octet.
TEST_F(SnmpHostTest, ANumberOutsideItsTypesRangeIsWrongValueAndWritesNothing) {
    constexpr long kBadValue = 3, kWrongType = 7, kWrongValue = 10;
    const std::string stepping = ".1.3.6.1.4.1.99998.1.1.1";
    const snmptest::RawSetCase cases[] = {
        {"2c", kView + ".2.1.0", {0x02, 5, 0x01, 0, 0, 0, 0x14}, kWrongValue},  // INTEGER 2^32 + 20
        {"1", kView + ".2.1.0", {0x02, 5, 0x01, 0, 0, 0, 0x14}, kBadValue},
        {"2c", stepping, {0x02, 5, 0x01, 0, 0, 0, 0x14}, kWrongValue},  // the good varbinds under the test agent
        {"2c", kView + ".2.1.0", {0x02, 5, 0xFE, 0xFF, 0xFF, 0xFF, 0xEC}, kWrongValue},  // -(2^32 + 20)
        {"2c", kView + ".2.1.0", {0x02, 8, 0x40, 0, 0, 0, 0, 0, 0, 0}, kWrongValue},     // 2^62
        {"2c", kView + ".2.1.0", {0x41, 5, 0x01, 0, 0, 0, 0x14}, kWrongValue},           // Counter32
        {"2c", kView + ".2.1.0", {0x42, 5, 0x01, 0, 0, 0, 0x14}, kWrongValue},           // Gauge32
        {"1", kView + ".2.1.0", {0x42, 5, 0x01, 0, 0, 0, 0x14}, kBadValue},
        {"2c", kView + ".2.1.0", {0x43, 5, 0x01, 0, 0, 0, 0x14}, kWrongValue},  // TimeTicks
        {"2c", kView + ".2.1.0", {0x47, 5, 0x01, 0, 0, 0, 0x14}, kWrongValue},  // Unsigned32
        {"2c", kView + ".2.1.0", {0x42, 5, 0xFF, 0, 0, 0, 0}, kWrongValue},     // Gauge32 -2^32
        // A negative unsigned number, whatever its length
        {"2c", kView + ".2.1.0", {0x42, 1, 0xFF}, kWrongValue},  // Gauge32 -1
        {"1", kView + ".2.1.0", {0x42, 1, 0xFF}, kBadValue},
        {"2c", stepping, {0x42, 1, 0xFF}, kWrongValue},
        {"2c", kView + ".2.1.0", {0x41, 2, 0x80, 0}, kWrongValue},              // Counter32 -32768
        {"2c", kView + ".2.1.0", {0x43, 3, 0xFF, 0xFF, 0xFE}, kWrongValue},     // TimeTicks -2
        {"2c", kView + ".2.1.0", {0x47, 4, 0xFF, 0xFF, 0xFF, 0xFF}, kWrongValue},  // Unsigned32 -1
        {"1", kView + ".2.1.0", {0x47, 4, 0x80, 0, 0, 0}, kBadValue},           // Unsigned32 -2^31
        {"2c", kView + ".2.1.0", {0x42, 4, 0xFF, 0xFF, 0xFF, 0xFF}, kWrongValue},  // Gauge32 -1
        {"2c", kView + ".2.1.0", {0x42, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kWrongValue},
        // Within their range the numbers reach the agent, whose INTEGER object refuses their type.
        {"2c", kView + ".2.1.0", {0x42, 5, 0, 0xFF, 0xFF, 0xFF, 0xFF}, kWrongType},  // Gauge32 2^32 - 1
        {"2c", kView + ".2.1.0", {0x41, 1, 0x7F}, kWrongType},                       // Counter32 127
        {"2c", kView + ".2.1.0", {0x47, 4, 0x7F, 0xFF, 0xFF, 0xFF}, kWrongType},     // Unsigned32 2^31 - 1
    };
    const std::vector<std::string> written{kView + ".1.1.2.1", kView + ".2.3.0", kView + ".2.1.0"};
    const auto before = Lines(machine->Tool("snmpget", "2c", "public", written).output);
    ASSERT_EQ(before.size(), written.size());
    const std::vector<RawVarBind> good{{written[0], {0x04, 3, 'n', 'e', 'w'}}, {written[1], {0x02, 1, 9}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-v") + c.version + " " + c.name + " " + ::testing::PrintToString(c.value));
        std::vector<RawVarBind> varbinds = good;
        varbinds.push_back({c.name, c.value});
        auto answer = SendRawSet(machine->Port(), c.version, "private", varbinds);
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(answer->errorStatus, c.status);
        EXPECT_EQ(answer->errorIndex, 3);
        EXPECT_EQ(Lines(machine->Tool("snmpget", "2c", "public", written).output), before);
    }
}

// SETs with the same request id one after the other on a TCP connection: each is judged by its own numbers, in
// either order, whether they come in one write or the first comes in pieces (its first octet, then its middle);
// the one in range is written.
TEST_F(SnmpHostTest, EachSetOnAStreamIsJudgedByItsOwnNumbers) {
    constexpr long kNoError = 0, kBadValue = 3, kWrongValue = 10;
    const std::string name = kView + ".2.1.0";
    const std::vector<RawVarBind> outOfRange{{name, {0x02, 5, 0x01, 0, 0, 0, 0x14}}};  // 2^32 + 20
    const auto inRange = [&](uint8_t number) { return std::vector<RawVarBind>{{name, {0x02, 1, number}}}; };
    const std::vector<size_t> inPieces{1, 30};
    struct Case {
        const char* version;
        std::vector<std::vector<RawVarBind>> sets;
        std::vector<size_t> cuts;
        std::vector<long> statuses;
        std::string written;
    } cases[] = {
        {"2c", {outOfRange, inRange(7)}, {}, {kWrongValue, kNoError}, "7"},
        {"2c", {inRange(8), outOfRange}, {}, {kNoError, kWrongValue}, "8"},
        {"1", {outOfRange, inRange(9)}, {}, {kBadValue, kNoError}, "9"},
        {"2c", {outOfRange, inRange(6)}, inPieces, {kWrongValue, kNoError}, "6"},
        {"1", {inRange(42), outOfRange}, inPieces, {kNoError, kBadValue}, "42"},  // the value the other tests read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-v") + c.version + ", " + std::to_string(c.cuts.size()) + " cuts, writing " +
                     c.written);
        std::vector<long> statuses;
        for (const auto& answer : SendRawSetsOverTcp(machine->Port(), c.version, "private", c.sets, c.cuts))
            statuses.push_back(answer.errorStatus);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(Lines(machine->Tool("snmpget", "2c", "public", {name}).output),
                  std::vector<std::string>{name + " = INTEGER: " + c.written});
    }
}

// The largest message the service serves: the buffer Net-SNMP's agent reads a datagram into
// (SNMP_MAX_RCV_MSG_SIZE), to which the service holds a stream message too.
constexpr size_t kLargestMessage = 65536;

// The stream transports the service listens on here.
std::vector<Transport> StreamTransports() {
    std::vector<Transport> streams;
    for (Transport transport : AvailableTransports()) {
        if (transport == Transport::Tcp || transport == Transport::Tcp6 || transport == Transport::Local)
            streams.push_back(transport);
    }
    return streams;
}

// A process's resident memory (VmRSS), in octets; 0 when it cannot be read.
size_t ResidentOctets(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;  // in kB
    }
    return 0;
}

// The message with its outer length, in the short form, written again in `octets` octets of the long form,
// leading zero octets first.
std::vector<uint8_t> WithLongFormLength(const std::vector<uint8_t>& message, size_t octets) {
    std::vector<uint8_t> written{message[0], static_cast<uint8_t>(0x80 | octets)};
    written.resize(1 + octets, 0);
    written.insert(written.end(), message.begin() + 1, message.end());
    return written;
}

// A stream message is judged by the value of its length, in every form Net-SNMP's parser reads (the long form
// of up to eight octets, leading zero octets included): a GET whose length is written in more octets than it
// needs is answered as over UDP. One longer than the largest the service serves, or whose length does not
// parse, ends its connection before it is read. A peer that declares one and goes on writing finds the
// connection ended long before it has written what it meant to (more than the kernel's buffers of a connection
// hold); the service holds none of it while the peer keeps its end open, and answers other managers over UDP and
// TCP meanwhile.
TEST_F(SnmpHostTest, AStreamMessageIsJudgedByTheValueOfItsLength) {
    constexpr size_t kWritten = size_t{64} << 20;
    constexpr size_t kMemoryMargin = size_t{24} << 20;  // the connection's share is at most 3 * 64 KiB
    const std::vector<uint8_t> get = RawGetMessage("2c", "public", {kView + ".2.2.0"});
    ASSERT_LT(get[1], 0x80) << "the GET's length is in the short form";
    const std::vector<uint8_t> twoGigabytes{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0x00};
    std::vector<uint8_t> afterAWholeSet = RawSetMessage("2c", "public", {{kView + ".2.2.0", {0x04, 1, 'x'}}});
    afterAWholeSet.insert(afterAWholeSet.end(), twoGigabytes.begin(), twoGigabytes.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> head;  // a whole message when it is answered
        bool answered;
    } cases[] = {
        {"a GET, its length in five octets", WithLongFormLength(get, 5), true},
        {"a GET, its length in eight octets", WithLongFormLength(get, 8), true},
        {"a message of 2 GB", twoGigabytes, false},
        {"a length Net-SNMP reads as 0", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFA}, false},
        {"65,537 octets, the length in eight octets", {0x30, 0x88, 0, 0, 0, 0, 0, 0, 0xFF, 0xF7}, false},
        {"2^32 + 40 octets, which Net-SNMP reads as 40", {0x30, 0x85, 0x01, 0, 0, 0, 0x21}, false},
        {"2^64 + 9 octets", {0x30, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"an indefinite length", {0x30, 0x80}, false},
        {"nine length octets", {0x30, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0x21}, false},
        {"no SEQUENCE", {0x04, 0x84, 0x7F, 0xFF, 0xFF, 0x00}, false},
        {"a whole SET, then a message of 2 GB", afterAWholeSet, false},
    };
    const std::vector<std::string> answer{kView + ".2.2.0 = STRING: \"orvik test agent\""};
    for (Transport over : StreamTransports()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(machine->Address(over) + ": " + c.what);
            if (c.answered) {
                const auto overUdp = SendRawMessage(machine->Port(), c.head);
                ASSERT_TRUE(overUdp) << "no answer over UDP";
                EXPECT_EQ(overUdp->errorStatus, 0);
                StreamPeer peer(machine->Address(over));
                ASSERT_EQ(peer.Write(c.head), c.head.size());
                const auto answers = peer.Answers(1);
                ASSERT_EQ(answers.size(), 1u) << (peer.EndedByService() ? "the connection was ended" : "");
                EXPECT_EQ(answers[0].message, overUdp->message);
                continue;
            }
            const size_t before = ResidentOctets(machine->HostPid());
            ASSERT_GT(before, 0u);
            StreamPeer peer(machine->Address(over));
            ASSERT_TRUE(peer.Connected());
            size_t written = 0;
            std::thread writer([&] { written = peer.Write(c.head, kWritten); });
            for (Transport manager : {Transport::Udp, Transport::Tcp}) {
                auto get = machine->Tool("snmpget", "2c", "public", {kView + ".2.2.0"}, manager);
                EXPECT_EQ(Lines(get.output), answer) << "over " << machine->Address(manager) << "\n" << get.output;
            }
            writer.join();
            EXPECT_LT(written, c.head.size() + kWritten) << "the service read the whole stream";
            EXPECT_TRUE(peer.EndedByService()) << "after " << written << " octets";
            const size_t after = ResidentOctets(machine->HostPid());
            EXPECT_LT(after, before + kMemoryMargin) << "resident memory " << before << " -> " << after
                                                     << " octets with the connection open";
        }
    }
}

// The largest message served arrives whole over a stream and is answered; one octet longer, it ends its
// connection unanswered. The SET, of a read-only community, writes nothing.
TEST_F(SnmpHostTest, TheLargestMessageIsServedOverAStreamAndALongerOneEndsItsConnection) {
    constexpr long kNoAccess = 6;
    const std::string name = kView + ".2.2.0";
    // A SET of the string object with `contents` octets, its length written in two octets.
    const auto setOf = [&](size_t contents) {
        std::vector<uint8_t> value{0x04, 0x82, static_cast<uint8_t>(contents >> 8), static_cast<uint8_t>(contents)};
        value.resize(value.size() + contents, 'x');
        return RawSetMessage("2c", "public", {{name, value}});
    };
    // The one whose message is `total` octets long.
    const auto setOfLength = [&](size_t total) {
        size_t contents = 0;
        auto message = setOf(contents);
        for (int tries = 0; message.size() != total && tries < 5; ++tries) {
            contents = contents + total - message.size();
            message = setOf(contents);
        }
        return message;
    };
    for (Transport over : StreamTransports()) {
        SCOPED_TRACE(machine->Address(over));
        for (size_t total : {kLargestMessage, kLargestMessage + 1}) {
            auto message = setOfLength(total);
            ASSERT_EQ(message.size(), total);
            StreamPeer peer(machine->Address(over));
            const size_t written = peer.Write(message);  // the longer one may be cut short by the service's end
            auto answers = peer.Answers(1);
            if (total <= kLargestMessage) {
                ASSERT_EQ(written, total);
                ASSERT_EQ(answers.size(), 1u) << total << " octets";
                EXPECT_EQ(answers[0].errorStatus, kNoAccess);
            } else {
                EXPECT_TRUE(answers.empty()) << total << " octets";
                EXPECT_TRUE(peer.EndedByService()) << total << " octets";
            }
        }
    }
    EXPECT_EQ(Lines(machine->Tool("snmpget", "2c", "public", {name}).output),
              std::vector<std::string>{name + " = STRING: \"orvik test agent\""});
}

TEST_F(SnmpHostTest, UnknownCommunityIsIgnoredAndWritesWithAReadOnlyCommunityAreRefused) {
    struct Case {
        const char* version;
        std::string answer;
    } cases[] = {{"1", "(noSuchName)"}, {"2c", "Reason: noAccess"}};
    for (const auto& c : cases) {
        auto wrong = machine->Tool("snmpget", c.version, "wrong", {kView + ".2.1.0"});
        EXPECT_NE(wrong.output.find("Timeout: No Response"), std::string::npos) << wrong.output;
        auto readOnly = machine->Tool("snmpset", c.version, "public", {kView + ".2.1.0", "i", "5"});
        EXPECT_NE(readOnly.exitCode, 0);
        EXPECT_NE(readOnly.output.find(c.answer), std::string::npos) << "-v" << c.version << "\n" << readOnly.output;
        EXPECT_NE(readOnly.output.find("Failed object: " + kView + ".2.1.0"), std::string::npos) << readOnly.output;
    }
    auto unchanged = machine->Tool("snmpget", "2c", "public", {kView + ".2.1.0"});
    EXPECT_EQ(Lines(unchanged.output), std::vector<std::string>{kView + ".2.1.0 = INTEGER: 42"});
}

TEST_F(SnmpHostTest, TrapsReachTheReceiverAsV1AndV2c) {
    auto set = machine->Tool("snmpset", "2c", "private", {kView + ".2.3.0", "i", "7"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    const auto& receiver = machine->TrapReceiver();
    // agent-addr: the address the service listens on
    std::string v1 = "TRAP1 127.0.0.1 .1.3.6.1.4.1.99999.0 6 .7 " + kView + ".2.1.0 = INTEGER: 42\t" + kView +
                     ".2.2.0 = STRING: \"trap 7\"";
    EXPECT_TRUE(receiver.WaitForOutput(v1, 10)) << receiver.Output();
    EXPECT_TRUE(receiver.WaitForOutput(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.99999.0.0.7\t" + kView +
                                           ".2.1.0 = INTEGER: 42",
                                       10))
        << receiver.Output();
}

// More traps than one batch behind one signal of the event: the host drains them all, answering requests
// in between.
TEST_F(SnmpHostTest, ABacklogOfTrapsIsDrainedWhileRequestsAreAnswered) {
    auto set = machine->Tool("snmpset", "2c", "private", {kView + ".2.4.0", "i", "2500"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    std::vector<std::string> queued;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto get = machine->Tool("snmpget", "2c", "public", {kView + ".2.4.0"});
        ASSERT_EQ(get.exitCode, 0) << get.output;
        queued = Lines(get.output);
        if (queued == std::vector<std::string>{kView + ".2.4.0 = INTEGER: 0"}) return;
        usleep(100000);
    }
    ADD_FAILURE() << "traps left in the agent: " << ::testing::PrintToString(queued);
}

// A backlog of slow traps, fewer than a round's count: a request sent behind it is answered while traps still
// wait, and each trap still reaches the receiver once, in order, as v1 and as v2c.
TEST_F(SnmpHostTest, ARoundOfSlowTrapsGivesWayToRequests) {
    constexpr int kSlowTraps = 20;  // 100 ms each: 2 s in all, past the GET's 1 s timeout
    const auto& receiver = machine->TrapReceiver();
    const size_t before = receiver.Output().size();
    auto set = machine->Tool("snmpset", "2c", "private", {kView + ".2.5.0", "i", std::to_string(kSlowTraps)});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    auto get = machine->Tool("snmpget", "2c", "public", {kView + ".2.4.0"});
    ASSERT_EQ(get.exitCode, 0) << "no answer while the traps were sent:\n" << get.output;
    EXPECT_NE(Lines(get.output), std::vector<std::string>{kView + ".2.4.0 = INTEGER: 0"}) << "answered after the traps";

    const std::string last = std::to_string(200000 + kSlowTraps);
    ASSERT_TRUE(receiver.WaitForOutput("TRAP1 127.0.0.1 .1.3.6.1.4.1.99999.0 6 ." + last + " ", 10));
    ASSERT_TRUE(receiver.WaitForOutput("OID: .1.3.6.1.4.1.99999.0.0." + last + "\t", 10));
    std::vector<std::string> expected;
    for (int n = 1; n <= kSlowTraps; ++n) expected.push_back("\"trap " + std::to_string(200000 + n) + "\"");
    for (const char* version : {"TRAP1 ", "TRAP2 "}) {
        std::vector<std::string> sent;
        for (const auto& line : Lines(receiver.Output().substr(before))) {
            size_t text = line.find("\"trap 2");
            if (line.rfind(version, 0) == 0 && text != std::string::npos)
                sent.push_back(line.substr(text, expected[0].size()));
        }
        EXPECT_EQ(sent, expected) << version;
    }
}

// The service opens its configured addresses only: no SMUX listener on TCP 199, no AgentX master.
TEST_F(SnmpHostTest, ListensOnlyWhereItsConfigurationSays) {
    EXPECT_EQ(ListeningSockets(machine->HostPid()),
              (std::vector<std::string>{"tcp " + machine->Agent(), "udp " + machine->Agent()}));
}

// A connection from an address that is no permitted manager's is closed as soon as it is accepted, however far
// below the cap the connections kept are.
TEST_F(SnmpHostTest, AConnectionFromNoPermittedManagerIsClosedAsSoonAsItIsAccepted) {
    constexpr size_t kPeers = 5;
    IdleConnections others("127.0.0.2", machine->Port(), kPeers);
    EXPECT_EQ(CountEnded(others.Ended(10)), kPeers);
}

// Every transport the service listens on serves GET, GETBULK and SET as the access policy says: the loopback
// addresses are the permitted managers, and a local socket admits whoever may open it.
class SnmpHostTransportTest : public SnmpHostTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(SnmpHostTransportTest, ServesRequestsAsThePolicySays) {
    const Transport over = GetParam();
    if (IsIpv6(over) && !LoopbackHasIpv6()) GTEST_SKIP() << "the loopback interface has no IPv6 address ::1";
    const std::string written = kView + ".1.1.2.5";
    for (const auto& [version, refusal] : {std::pair{"1", "(noSuchName)"}, std::pair{"2c", "Reason: noAccess"}}) {
        SCOPED_TRACE(machine->Address(over) + " -v" + version);
        auto get = machine->Tool("snmpget", version, "public", {kView + ".2.2.0"}, over);
        EXPECT_EQ(Lines(get.output), std::vector<std::string>{kView + ".2.2.0 = STRING: \"orvik test agent\""});
        const std::string value = std::string("over v") + version;
        auto set = machine->Tool("snmpset", version, "private", {written, "s", value}, over);
        EXPECT_EQ(set.exitCode, 0) << set.output;
        EXPECT_EQ(Lines(machine->Tool("snmpget", version, "public", {written}, over).output),
                  std::vector<std::string>{written + " = STRING: \"" + value + "\""});

        auto wrong = machine->Tool("snmpget", version, "wrong", {kView + ".2.2.0"}, over);
        EXPECT_NE(wrong.output.find("Timeout: No Response"), std::string::npos) << wrong.output;
        auto readOnly = machine->Tool("snmpset", version, "public", {written, "s", "x"}, over);
        EXPECT_NE(readOnly.output.find(refusal), std::string::npos) << readOnly.output;
    }
    auto bulk = machine->Tool("snmpbulkget", "2c", "public", {"-Cn0", "-Cr3", kView}, over);
    const auto expected = ExpectedObjects();
    EXPECT_EQ(Lines(bulk.output), std::vector<std::string>(expected.begin(), expected.begin() + 3));
}

std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
    static const char* const names[] = {"Udp", "Tcp", "Udp6", "Tcp6", "Local"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Transports, SnmpHostTransportTest,
                         ::testing::Values(Transport::Udp, Transport::Tcp, Transport::Udp6, Transport::Tcp6,
                                           Transport::Local),
                         TransportName);

// A process's processor time, user and system, in seconds.
double ProcessorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // from the third field, the state
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;
    unsigned long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The share of 3 s that a process spends on the processor, user and system time together.
double BusyShare(pid_t pid) {
    const double before = ProcessorSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double busy = ProcessorSeconds(pid) - before;
    return busy / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t OpenDescriptors(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
    return static_cast<size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

// Sets a process's limit of open descriptors (its soft limit, up to its hard one) while it runs, as prlimit --pid
// does.
void SetOpenFilesLimit(pid_t pid, rlim_t openFiles) {
    rlimit limit{};
    if (prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) == 0) {
        limit.rlim_cur = openFiles;
        if (prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0) return;
    }
    throw std::runtime_error("the limit of process " + std::to_string(pid) + " cannot be set: " + std::strerror(errno));
}

// Waits up to timeoutSeconds for a process to have accepted every connection waiting on its TCP listeners and
// read every octet its connections brought; whether it had.
bool WaitUntilTaken(pid_t pid, int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        if (UnreadTcp(pid) == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// How many of `count` GETs of the test agent's name over a transport are answered.
int AnsweredGets(const SnmpHostMachine& machine, int count, Transport over = Transport::Udp) {
    const std::vector<std::string> answer{kView + ".2.2.0 = STRING: \"orvik test agent\""};
    int answered = 0;
    for (int get = 0; get < count; ++get)
        answered += Lines(machine.Tool("snmpget", "2c", "public", {kView + ".2.2.0"}, over).output) == answer;
    return answered;
}

// Idle TCP connections past the service's descriptor limit, from an address that is no permitted manager and
// from one that is, leave it serving: a connection from the other address is closed as soon as it is accepted,
// and the connections kept are capped below the limit, a new one ending the connection idle longest. The UDP
// managers are answered, the service does not spin, and a TCP manager is served.
TEST(SnmpService, IdleStreamPeersPastTheDescriptorLimitLeaveItServing) {
    constexpr unsigned kOpenFiles = 128;
    constexpr size_t kPeers = 160;  // from each address
    SnmpHostMachine machine(3, Launch::Console, {Transport::Udp, Transport::Tcp}, kOpenFiles);
    IdleConnections others("127.0.0.2", machine.Port(), kPeers);
    IdleConnections managers("127.0.0.1", machine.Port(), kPeers);

    EXPECT_EQ(AnsweredGets(machine, 3), 3);
    EXPECT_LT(BusyShare(machine.HostPid()), 0.25) << "the service spins";
    EXPECT_EQ(AnsweredGets(machine, 1, Transport::Tcp), 1);

    EXPECT_EQ(CountEnded(others.Ended(10)), kPeers);
    const auto managersEnded = managers.Ended(0);
    EXPECT_TRUE(managersEnded.front()) << "the connection idle longest was kept";
    EXPECT_FALSE(managersEnded.back()) << "the newest connection was ended";
    EXPECT_LT(OpenDescriptors(machine.HostPid()), kOpenFiles);
}

// The cap follows the descriptor limit the service has when it accepts a connection, not the one it started
// with. Lowered while it runs, idle connections past the new cap end the ones idle longest, so that the service
// stays below its limit and serves a TCP manager; raised, it keeps them all.
TEST(SnmpService, TheConnectionCapFollowsTheDescriptorLimitAtEachAccept) {
    constexpr size_t kPeers = 160;
    struct Case {
        const char* what;
        unsigned started, changed;
        size_t cap;  // under the changed limit
    } cases[] = {
        {"lowered", 1024, 128, 64},
        {"raised", 128, 1024, 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnmpHostMachine machine(3, Launch::Console, {Transport::Udp, Transport::Tcp}, c.started);
        SetOpenFilesLimit(machine.HostPid(), c.changed);
        IdleConnections managers("127.0.0.1", machine.Port(), kPeers);

        EXPECT_EQ(AnsweredGets(machine, 3), 3);
        EXPECT_EQ(AnsweredGets(machine, 1, Transport::Tcp), 1);
        const auto ended = managers.Ended(0);
        if (kPeers > c.cap) {
            EXPECT_GE(CountEnded(ended), kPeers - c.cap);
            EXPECT_TRUE(ended.front()) << "the connection idle longest was kept";
        } else {
            EXPECT_EQ(CountEnded(ended), 0u);
        }
        EXPECT_FALSE(ended.back()) << "the newest connection was ended";
        EXPECT_LT(OpenDescriptors(machine.HostPid()), c.changed);
    }
}

// A limit lowered under the descriptors the service holds: a connection that comes then cannot be accepted for
// want of descriptors, and is accepted in a spare descriptor's place and closed, so that its listening socket is
// not left readable and the service does not spin. (Its requests go unanswered meanwhile: Net-SNMP's check of a
// request's address opens /etc/hosts.allow and /etc/hosts.deny.) Once its peers leave, it serves again.
TEST(SnmpService, ALimitLoweredUnderTheDescriptorsItHoldsLeavesItServingOnceItsPeersLeave) {
    constexpr size_t kHeld = 200, kRefused = 20;
    SnmpHostMachine machine(3, Launch::Console, {Transport::Udp, Transport::Tcp}, 512);
    auto held = std::make_unique<IdleConnections>("127.0.0.1", machine.Port(), kHeld);
    ASSERT_TRUE(WaitUntilTaken(machine.HostPid(), 10));
    ASSERT_GT(OpenDescriptors(machine.HostPid()), kHeld);
    SetOpenFilesLimit(machine.HostPid(), 128);
    IdleConnections refused("127.0.0.1", machine.Port(), kRefused);

    EXPECT_LT(BusyShare(machine.HostPid()), 0.25) << "the service spins";
    EXPECT_EQ(CountEnded(refused.Ended(10)), kRefused);
    held.reset();
    ASSERT_TRUE(WaitUntilTaken(machine.HostPid(), 10));
    EXPECT_EQ(AnsweredGets(machine, 3), 3) << machine.HostOutput();
    EXPECT_EQ(AnsweredGets(machine, 1, Transport::Tcp), 1);
}

// Messages still coming on many connections hold no more than their budget together, whatever the descriptor
// limit: 2,000 connections that each bring 64,990 octets of a message of 65,000 raise the service's resident
// memory by less than 100 MiB, those past the budget ended. Its managers are answered meanwhile, a TCP manager
// whose request arrives whole among them.
TEST(SnmpService, MessagesInProgressOnManyConnectionsHoldNoMoreThanTheirBudget) {
    constexpr unsigned kOpenFiles = 4096;  // a cap of 3,072 connections
    constexpr size_t kHolders = 2000;
    constexpr size_t kMemoryMargin = size_t{100} << 20;
    SnmpHostMachine machine(3, Launch::Console, {Transport::Udp, Transport::Tcp}, kOpenFiles);
    const size_t before = ResidentOctets(machine.HostPid());
    ASSERT_GT(before, 0u);
    std::vector<uint8_t> held{0x30, 0x82, 0xFD, 0xE4};  // a SEQUENCE of 64,996 octets: 65,000 in all
    held.resize(64990);
    IdleConnections holders("127.0.0.1", machine.Port(), kHolders, 40, held);
    ASSERT_TRUE(WaitUntilTaken(machine.HostPid(), 10)) << UnreadTcp(machine.HostPid()) << " unread";

    EXPECT_EQ(AnsweredGets(machine, 3), 3);
    EXPECT_EQ(AnsweredGets(machine, 1, Transport::Tcp), 1);
    const size_t after = ResidentOctets(machine.HostPid());
    EXPECT_LT(after, before + kMemoryMargin) << "resident memory " << before << " -> " << after << " octets";
    const size_t ended = CountEnded(holders.Ended(0));
    EXPECT_GT(ended, 0u) << "the messages in progress of every connection were kept";
    EXPECT_GT(kHolders - ended, 256u) << "fewer messages in progress were kept than 64 MiB holds";
}

// The busy agent's thread runs its code until the process ends; the host stops cleanly around it.
TEST(SnmpService, StopsCleanlyWhileAnAgentsThreadRunsItsCode) {
    SnmpHostMachine machine;
    auto walk = machine.Tool("snmpbulkwalk", "2c", "public", {kView});
    EXPECT_EQ(ObjectLines(walk.output), ExpectedObjects());
    EXPECT_EQ(machine.StopHost(), 0) << machine.HostOutput();
}

TEST(SnmpService, ServesUnderTheServiceManagerUntilStopped) {
    if (geteuid() != 0) GTEST_SKIP() << "creating services needs root";
    SnmpHostMachine machine(3, Launch::Service);
    auto walk = machine.Tool("snmpbulkwalk", "2c", "public", {kView});
    EXPECT_EQ(ObjectLines(walk.output), ExpectedObjects());
    EXPECT_EQ(machine.StopService(), SERVICE_STOPPED);
    EXPECT_TRUE(std::filesystem::exists(machine.Root().driveC() / "TEMP/snmp_test_agent.closed"))
        << "SnmpExtensionClose ran at stop";
    auto after = machine.Tool("snmpget", "2c", "public", {kView + ".2.1.0"});
    EXPECT_NE(after.output.find("Timeout: No Response"), std::string::npos) << after.output;
}

}  // namespace
}  // namespace snmptest
