/*
 * Drives SysApplAgent through the host with Net-SNMP tools over a made-up procfs or the real one.
 * Most tests walk once to create the engine bridge and then rely on a second walk, whose sorted
 * lines serve as reference data: Values maps names to values, and ExpectedNext derives what a
 * GETNEXT must return. The tests cover table contents and tool agreement, random GET and GETNEXT
 * names, names of no row, rows that follow a program's start and stop, engine states, and a clean
 * stop under load.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "pdh/proc_fixture.h"
#include "quenta/state.h"
#include "sysappl_machine.h"

namespace sysappl_test {
namespace {

using namespace std::chrono_literals;

// Column-ready prefixes: kPkg + "3.2" is column 3 of row 2.
const std::string kPkg = "1.3.6.1.2.1.54.1.1.1.1.";
const std::string kElm = "1.3.6.1.2.1.54.1.1.2.1.";
const std::string kRun = "1.3.6.1.2.1.54.1.2.1.1.";
const std::string kElmRun = "1.3.6.1.2.1.54.1.2.3.1.";
const std::string kMap = "1.3.6.1.2.1.54.1.3.1.1.";

// Keyed by OID text; a repeated name keeps its last value.
std::map<std::string, std::string> Values(const std::vector<Line>& lines) {
    std::map<std::string, std::string> values;
    for (const Line& line : lines) values[line.text] = line.value;
    return values;
}

// Vector comparison is numeric per sub-identifier, so {..., 2} before {..., 10} passes, unlike
// string order; ASSERT stops at the first pair out of order.
void ExpectStrictlyIncreasing(const std::vector<Line>& lines) {
    for (size_t i = 1; i < lines.size(); ++i)
        ASSERT_LT(lines[i - 1].oid, lines[i].oid) << lines[i - 1].text << " then " << lines[i].text;
}

// A made-up procfs: the two fixture programs (the HTTP one twice) beside unrelated processes.
void FillProc(pdh_testing::ProcFixture& proc) {
    proc.add({.pid = 1, .executable = "systemd"});
    proc.add({.pid = 300, .executable = "fixtured", .rssKiB = 2048, .startedSecondsAgo = 3600});
    proc.add({.pid = 301, .executable = "quentahttp", .rssKiB = 3ull << 20});
    proc.add({.pid = 302, .executable = "quentahttp"});
    proc.add({.pid = 400, .executable = "bash"});
    proc.add({.pid = 401, .executable = "sshd"});
}

TEST(SysApplAgentWalk, FixtureTreeInStrictOrderAlikeWithEveryWalkTool) {
    pdh_testing::ProcFixture proc;
    FillProc(proc);
    std::string root = proc.root().string();
    SysApplMachine machine({.procRoot = root, .processRefreshSeconds = 3600});
    machine.Walk();  // creates the engine bridge; the HTTP state is the engine's from now on
    std::vector<Line> walk = machine.Walk();
    ExpectStrictlyIncreasing(walk);
    std::map<std::string, std::string> values = Values(walk);

    // Installed packages: 1 Documentation, 2 Fixture App, 3 HTTP Subsystem (first-seen order of the walk).
    EXPECT_EQ(values[kPkg + "2.2"], "STRING: \"Tolvex Systems, Inc.\"");
    EXPECT_EQ(values[kPkg + "3.2"], "STRING: \"Fixture App\"");
    EXPECT_EQ(values[kPkg + "4.2"], "STRING: \"1.2\"");
    EXPECT_EQ(values[kPkg + "5.2"], "STRING: \"unsupported\"") << "\"N/A\" counts as not available";
    EXPECT_EQ(values[kPkg + "6.2"], "Hex-STRING: 07 D4 06 0F 0F 07 09 00 2D 00 00 ");
    EXPECT_EQ(values[kPkg + "7.2"], "STRING: \"C:\\\\Program Files\\\\Fixture\"");
    EXPECT_EQ(values[kPkg + "7.3"], "STRING: \"http://localhost/admin\"");
    EXPECT_EQ(values[kPkg + "6.3"], "Hex-STRING: 07 D4 06 0F 03 07 09 00 2D 00 00 ");
    EXPECT_EQ(values.count(kPkg + "1.1"), 1u) << "a package without elements is installed";

    // Installed elements: 2.1 fixtured, 3.2 quentahttp.
    EXPECT_EQ(values[kElm + "2.2.1"], "STRING: \"fixtured\"");
    EXPECT_EQ(values[kElm + "3.2.1"], "INTEGER: 5");
    EXPECT_EQ(values[kElm + "8.2.1"], "Hex-STRING: B0 ") << "executable, primary, required";
    EXPECT_EQ(values[kElm + "8.3.2"], "Hex-STRING: A0 ");
    EXPECT_EQ(values[kElm + "6.2.1"], "INTEGER: 0");
    EXPECT_NE(values[kElm + "7.2.1"], "INTEGER: 0") << "the size of the fixture file";
    EXPECT_EQ(values[kElm + "7.2.1"], values[kElm + "11.2.1"]);

    // Runs of the primary elements, with the engine's state for "HTTP Subsystem".
    EXPECT_EQ(values[kRun + "1.2.300"], "INTEGER: 300");
    EXPECT_EQ(values[kRun + "3.2.300"], "INTEGER: 1");
    EXPECT_EQ(values[kRun + "3.3.301"], "INTEGER: 1") << "IN_SERVICE";
    EXPECT_EQ(values[kRun + "3.3.302"], "INTEGER: 1");
    // Eleven octets print as "XX " each: 11 × 3 = 33 characters after the prefix.
    EXPECT_EQ(values[kRun + "2.2.300"].size(), std::string("Hex-STRING: ").size() + 33) << "eleven octets";

    // Every process, and the map of each to its element.
    EXPECT_EQ(values[kElmRun + "7.0.0.400"], "STRING: \"bash.exe\"");
    EXPECT_EQ(values[kElmRun + "4.2.0.300"], "INTEGER: 1");
    EXPECT_EQ(values[kElmRun + "10.2.0.300"], "INTEGER: 2048");
    EXPECT_EQ(values[kElmRun + "10.3.0.301"], "INTEGER: 3145728") << "3 GiB in KiB, no wrap";
    EXPECT_EQ(values[kElmRun + "8.3.0.302"], "STRING: \"unsupported\"");
    EXPECT_EQ(values.count(kElmRun + "1.0.0.1"), 0u) << "PID 1 is a system process";
    EXPECT_EQ(values[kMap + "1.300.0.1"], "INTEGER: 1");
    EXPECT_EQ(values[kMap + "2.301.0.2"], "INTEGER: 3");
    EXPECT_EQ(values[kMap + "2.401.0.0"], "INTEGER: 0");

    // A v2c bulk walk and a v1 walk must give the same names in the same order; values in run
    // column 2 and element-run column 5 are left out of the comparison.
    for (auto [tool, version] : {std::pair{"snmpbulkwalk", "2c"}, std::pair{"snmpwalk", "1"}}) {
        std::vector<Line> other = machine.Walk(tool, version);
        ASSERT_EQ(other.size(), walk.size()) << tool << " v" << version;
        for (size_t i = 0; i < walk.size(); ++i) {
            EXPECT_EQ(other[i].text, walk[i].text) << tool;
            if (other[i].text.rfind(kRun + "2.", 0) != 0 && other[i].text.rfind(kElmRun + "5.", 0) != 0) {
                EXPECT_EQ(other[i].value, walk[i].value) << tool << " " << walk[i].text;
            }
        }
    }
}

// The answer a GETNEXT of `name` must give: the smallest walked name above it, or one outside the view.
std::optional<Line> ExpectedNext(const std::vector<Line>& walk, const std::vector<unsigned>& name) {
    // Needs walk sorted by oid, which the walk order gives; returns the first object strictly
    // above name, so an exact match gives the following object, and a name past the last object
    // gives nullopt.
    auto next = std::upper_bound(walk.begin(), walk.end(), name,
                                 [](const std::vector<unsigned>& n, const Line& line) { return n < line.oid; });
    if (next == walk.end()) return std::nullopt;
    return *next;
}

// Relies on walked names having more than 12 sub-identifiers, as table objects here do (13 or
// more), so the index ranges in cases 1, 3 and 4 are never empty: case 1 keeps between 11 and all
// sub-identifiers, and cases 3 and 4 change one at index 11 or later, or 12 or later.
std::vector<unsigned> RandomName(std::mt19937& random, const std::vector<Line>& walk) {
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    std::vector<unsigned> name = walk[pick(walk.size())].oid;
    switch (pick(8)) {
    case 0: break;                                               // an object
    case 1: name.resize(11 + pick(name.size() - 10)); break;     // column, entry or a partial instance
    case 2: name.push_back(static_cast<unsigned>(pick(3))); break;  // over-long
    case 3: name[11 + pick(name.size() - 11)] = 4294967295u; break;  // huge sub-identifier
    case 4: name[12 + pick(name.size() - 12)] = 2147483648u; break;
    case 5: name.back() += 1; break;                             // just after an object
    case 6: name = {1, 3, 6, 1, 2, 1, 54}; if (pick(2)) name.push_back(static_cast<unsigned>(pick(3))); break;
    default:                                                     // anywhere in the view
        name = {1, 3, 6, 1, 2, 1, 54, 1, static_cast<unsigned>(pick(5)), static_cast<unsigned>(pick(5)),
                static_cast<unsigned>(pick(3)), static_cast<unsigned>(pick(15))};
        for (size_t extra = pick(4); extra > 0; --extra) name.push_back(static_cast<unsigned>(pick(500)));
    }
    return name;
}

TEST(SysApplAgentWalk, RandomGetAndGetNextNamesAnswerCorrectly) {
    pdh_testing::ProcFixture proc;
    FillProc(proc);
    std::string root = proc.root().string();
    SysApplMachine machine({.procRoot = root, .processRefreshSeconds = 3600});
    machine.Walk();
    std::vector<Line> walk = machine.Walk();
    ASSERT_GT(walk.size(), 50u);
    std::map<std::string, std::string> values = Values(walk);
    // A fixed seed makes the same names come up on every run.
    std::mt19937 random(20261212);
    constexpr size_t kNames = 500, kBatch = 25;
    // 500 names in 20 requests of 25 bindings each, for GET and then GETNEXT.
    for (size_t start = 0; start < kNames; start += kBatch) {
        std::vector<std::vector<unsigned>> names;
        std::vector<std::string> texts;
        for (size_t i = 0; i < kBatch; ++i) {
            names.push_back(RandomName(random, walk));
            texts.push_back(OidText(names.back()));
        }
        ToolResult get = machine.Tool("snmpget", "2c", texts);
        std::vector<Line> got = ParseLines(get.output);
        ASSERT_EQ(got.size(), texts.size()) << get.output;
        for (size_t i = 0; i < texts.size(); ++i) {
            auto known = values.find(texts[i]);
            // A walked name must GET its walked value; any other must answer a "No Such" object or
            // instance.
            if (known != values.end())
                EXPECT_EQ(got[i].value, known->second) << "GET " << texts[i];
            else
                EXPECT_TRUE(got[i].value.rfind("No Such", 0) == 0) << "GET " << texts[i] << " = " << got[i].value;
        }
        std::vector<Line> next = ParseLines(machine.Tool("snmpgetnext", "2c", texts).output);
        ASSERT_EQ(next.size(), kBatch);
        for (size_t i = 0; i < kBatch; ++i) {
            std::optional<Line> expected = ExpectedNext(walk, names[i]);
            // A name with no walked successor may end the view or continue outside it; both are
            // accepted.
            if (!expected && next[i].value.rfind("No more variables", 0) == 0) continue;  // end of the MIB view
            EXPECT_GT(next[i].oid, names[i]) << "GETNEXT " << texts[i];
            if (expected) {
                EXPECT_EQ(next[i].text, expected->text) << "GETNEXT " << texts[i];
                EXPECT_EQ(next[i].value, expected->value) << "GETNEXT " << texts[i];
            } else {
                // With no walked successor, an answer that does not end the view must lie outside
                // it.
                EXPECT_NE(next[i].text.rfind(kView, 0), 0u) << "GETNEXT " << texts[i];
            }
        }
    }
}

// Instance 0 of every table's columns and other names of no row: noSuchInstance (v2c), noSuchName (v1).
TEST(SysApplAgentWalk, NamesOfNoRowAnswerNoSuchInstance) {
    pdh_testing::ProcFixture proc;
    FillProc(proc);
    std::string root = proc.root().string();
    SysApplMachine machine({.procRoot = root, .processRefreshSeconds = 3600});
    machine.Walk();
    // Instance 0 of each table column plus row indexes beyond any row.
    const std::vector<std::string> names = {
        kPkg + "1.0", kPkg + "2.0", kElm + "1.0", kElm + "2.0", kElm + "3.0", kRun + "1.0", kRun + "2.0",
        kRun + "3.0", kElmRun + "1.0", kElmRun + "3.0", kElmRun + "5.0", kElmRun + "10.0", kMap + "1.0",
        kMap + "2.0", kPkg + "1.99", kElm + "3.2.99", kRun + "3.3.999999", kElmRun + "3.0.0.999999",
        kMap + "2.999999.0.0"};
    std::vector<Line> v2 = ParseLines(machine.Tool("snmpget", "2c", names).output);
    ASSERT_EQ(v2.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(v2[i].value, "No Such Instance currently exists at this OID") << names[i];
    // v1 is checked one name per request, because a v1 error answers the whole request.
    for (const std::string& name : names) {
        std::string v1 = machine.Tool("snmpget", "1", {name}).output;
        EXPECT_NE(v1.find("(noSuchName)"), std::string::npos) << name << ": " << v1;
    }
}

// Polls the element run table until the process's row is there or gone.
bool WaitForRow(const SysApplMachine& machine, const std::string& instance, bool present) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::string answer = machine.Tool("snmpget", "2c", {kElmRun + "3." + instance}).output;
        if ((answer.find("INTEGER") != std::string::npos) == present) return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

// Default options use the real /proc and a 1-second process refresh; the program sleeps 600 s, far
// longer than the test.
TEST(SysApplAgentWalk, AStartedProgramsRowsAppearAndGoAfterItStops) {
    SysApplMachine machine;
    RunningProgram program(machine.Program("fixtured"), {"600"});
    std::string pid = std::to_string(program.Pid());
    ASSERT_TRUE(WaitForRow(machine, "2.0." + pid, true)) << machine.HostLog();
    std::map<std::string, std::string> values = Values(machine.Walk());
    EXPECT_EQ(values[kElmRun + "7.2.0." + pid], "STRING: \"fixtured.exe\"");
    EXPECT_EQ(values[kElmRun + "4.2.0." + pid], "INTEGER: 1");
    EXPECT_EQ(values[kRun + "3.2." + pid], "INTEGER: 1");
    EXPECT_EQ(values[kMap + "2." + pid + ".0.1"], "INTEGER: 2");
    // After the program is killed, its element-run, run and map rows must all go.
    program.Stop();
    EXPECT_TRUE(WaitForRow(machine, "2.0." + pid, false));
    values = Values(machine.Walk());
    EXPECT_EQ(values.count(kRun + "1.2." + pid), 0u);
    EXPECT_EQ(values.count(kMap + "1." + pid + ".0.1"), 0u);
}

TEST(SysApplAgentWalk, EngineStatesReachTheRunTableAndAMissingEngineAnswersUnknown) {
    pdh_testing::ProcFixture proc;
    FillProc(proc);
    std::string root = proc.root().string();
    // With this state line no engine answers, so each of three walks must report 5 without
    // hanging.
    SysApplMachine machine({.procRoot = root, .engineState = "subsystem PARTIAL_SERVICE HTTP Subsystem\nfault engine\n"});
    const std::string state = kRun + "3.3.301";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Values(machine.Walk())[state], "INTEGER: 5") << "no engine: unknown, never a hang";
    // Once the engine answers, the first GET creates the bridge and still reports 5; the next
    // reports the new state.
    quenta::writeState("subsystem PARTIAL_SERVICE HTTP Subsystem\n");
    EXPECT_EQ(ParseLines(machine.Tool("snmpget", "2c", {state}).output).at(0).value, "INTEGER: 5") << "creates the bridge";
    EXPECT_EQ(ParseLines(machine.Tool("snmpget", "2c", {state}).output).at(0).value, "INTEGER: 2");
    // The engine now delays its answers; the GET, allowed one 5-second try, must still return an
    // INTEGER.
    quenta::writeState("subsystem SHUTTING_DOWN HTTP Subsystem\nengine-delay 4000\n");
    std::this_thread::sleep_for(6s);
    ToolResult slow = machine.Tool("snmpget", "2c", {state});
    EXPECT_NE(slow.output.find("INTEGER"), std::string::npos) << "a slow engine is waited for a bounded time";
}

// The service stops cleanly while managers walk, the engine bridge's worker sits in an engine call that
// outlasted its request, and process scans may time out with their PDH thread still running: the host exits
// with 0, without a signal or a sanitizer report.
TEST(SysApplAgentWalk, StopsCleanlyUnderLoadWhileAgentThreadsRun) {
    pdh_testing::ProcFixture proc;
    FillProc(proc);
    // Three rounds, stopping after 2.5, 3 and 3.5 s, so the stop lands at different points of the
    // load.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        MachineOptions options;
        options.procRoot = proc.root().string();
        // A 1-ms PDH wait lets process scans time out while their thread still runs.
        options.pdhWaitMilliseconds = 1;
        options.engineState = "subsystem IN_SERVICE HTTP Subsystem\nengine-delay 3000\n";
        SysApplMachine machine(options);
        std::atomic<bool> stopping{false};
        std::vector<std::thread> managers;
        for (int n = 0; n < 3; ++n)
            managers.emplace_back([&] {
                while (!stopping) machine.Tool("snmpbulkwalk", "2c", {"-Cc", kView});
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(2500 + 500 * round));
        // The host is stopped while managers are still walking, so requests are in flight as it
        // exits; only afterwards are the managers told to stop.
        int status = machine.StopHost();
        stopping = true;
        for (std::thread& manager : managers) manager.join();
        std::string log = machine.HostLog();
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace sysappl_test
