#include <sys/time.h>

#include <ctime>
#include <fstream>
#include <filesystem>

#include "classLog.h"
#include "wizard_fixture.h"

namespace {

using std::chrono::hours;
using std::chrono::system_clock;

system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return system_clock::from_time_t(timegm(&parts));
}

std::string right(const std::string& text, size_t width) { return std::string(width - text.size(), ' ') + text; }

class RunLogTest : public WizardTest {};

TEST_F(RunLogTest, FirstLineOpensTheFileWithItsHeaderAndLinesCarryTimeLevelAndLabel) {
    clock_.time = utc(2004, 3, 15, 14, 22, 7);
    newRun();
    const std::string longLabel = "[modSomething]" + std::string(46, 'p');
    g_objLog().log("hello", Info, "[modTest]proc");
    g_objLog().log("careful", Warning, longLabel);
    g_objLog().log("broken", LogError, "");
    g_objLog().log("detail", VerInfo, "[modTest]proc");

    EXPECT_EQ(g_objLog().strLogFile, std::string(kProgramFolder) + "\\LOGS\\KitWizard_20040315_142207.LOG");
    EXPECT_TRUE(std::filesystem::exists(programFolder() / "LOGS" / "KitWizard_20040315_142207.LOG"));
    const std::string stars(120, '*');
    std::vector<std::string> expected = {
        "",
        stars,
        "KitWizard Version: 1.0.0   Started: 2004-03-15 14:22:07",
        stars,
        "14:22:07    Info:(" + right("[classLog]checkSizeOfLogs", 45) +
            ") Removing logs older than 2004-02-14 14:22:07 - Log Directory Size: 0 MB   1,000 MB Free   2,000 MB Total ",
        "14:22:07    Info:(" + right("[modTest]proc", 45) + ") hello",
        "14:22:07 Warning:(" + longLabel.substr(0, 45) + ") careful",
        "14:22:07   ERROR:(" + std::string(45, ' ') + ") broken",
        "14:22:07 VerInfo:(" + right("[modTest]proc", 45) + ") detail",
    };
    EXPECT_EQ(logLines(), expected);
}

TEST_F(RunLogTest, LevelFilter) {
    struct Case {
        int logLevel, level;
        bool written;
    };
    for (const Case& c : std::vector<Case>{{2, VerInfo, true}, {1, VerInfo, false}, {3, VerInfo, false},
                                           {0, Info, false}, {1, Info, false}, {2, Info, true}, {3, Info, true},
                                           {0, Warning, true}, {0, LogError, true}})
        EXPECT_EQ(classLog::passesFilter(c.logLevel, c.level), c.written) << c.logLevel << " " << c.level;
}

TEST_F(RunLogTest, NestedEntriesGetTheirOwnIndexIndentAndTiming) {
    const std::string label = "[modTest]again";
    g_objLog().enterProc(label);
    g_objLog().enterProc(label);
    g_objLog().log("inside", Info, label);
    g_objLog().exitProc(label);
    g_objLog().exitProc(label);
    g_objLog().exitProc("[modTest]never");
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 6u);
    auto text = [&](size_t fromEnd) {
        const std::string& line = lines[lines.size() - fromEnd];
        return line.substr(line.find(") ") + 2);
    };
    EXPECT_EQ(text(6), "Entering [modTest]again_0");
    EXPECT_EQ(text(5), "  Entering [modTest]again_1");
    EXPECT_EQ(text(4), "    inside");
    EXPECT_TRUE(text(3).starts_with("  Exiting  [modTest]again_1 Start: ")) << text(3);
    EXPECT_NE(text(3).find(" - Elapsed: 0.0"), std::string::npos) << text(3);
    EXPECT_TRUE(text(2).starts_with("Exiting  [modTest]again_0 Start: ")) << text(2);
    EXPECT_EQ(text(1), "Exiting  [modTest]never_-1");
}

TEST_F(RunLogTest, OldLogsAreRemovedByAgeChosenByFreeSpace) {
    struct Case {
        std::optional<uint64_t> free;
        int retentionDays;
    };
    const auto logs = programFolder() / "LOGS";
    for (const Case& c : std::vector<Case>{{600'000'000, 30}, {300'000'000, 14}, {50'000'000, 10}, {std::nullopt, 10}}) {
        SCOPED_TRACE(c.retentionDays);
        std::filesystem::create_directories(logs);
        auto age = [&](const std::string& name, int days) {
            auto file = logs / name;
            std::ofstream(file) << "x";
            std::time_t when = system_clock::to_time_t(clock_.time - hours(24 * days));
            timeval times[2] = {{when, 0}, {when, 0}};
            utimes(file.c_str(), times);
        };
        age("old.LOG", c.retentionDays + 1);
        age("young.LOG", c.retentionDays - 1);
        age("x.log", 100);
        age("notes.txt", 100);
        disk_.space = c.free ? std::optional(DiskSpace{*c.free, 2 * *c.free, *c.free}) : std::nullopt;
        newRun();
        g_objLog().log("new run", Info, "");
        EXPECT_FALSE(std::filesystem::exists(logs / "old.LOG"));
        EXPECT_TRUE(std::filesystem::exists(logs / "young.LOG"));
        EXPECT_TRUE(std::filesystem::exists(logs / "x.log"));
        EXPECT_TRUE(std::filesystem::exists(logs / "notes.txt"));
        g_objLogRelease();
        std::filesystem::remove_all(logs);
    }
}

TEST_F(RunLogTest, AClosedLogContinuesInANewFileWithItsOwnHeader) {
    g_objLog().log("first", Info, "");
    const std::string first = g_objLog().strLogFile;
    clock_.time += std::chrono::seconds(5);
    g_objLog().closeLog();
    g_objLog().log("second", Info, "");
    EXPECT_NE(g_objLog().strLogFile, first);
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], std::string(120, '*'));
    EXPECT_TRUE(lines[4].ends_with(") second"));
}

TEST_F(RunLogTest, FileContentsAreDumpedLineByLine) {
    std::ofstream(programFolder() / "batch.log") << "one\r\ntwo\n";
    g_objLog().dumpFileContents(std::string(kProgramFolder) + "\\batch.log");
    g_objLog().dumpFileContents(std::string(kProgramFolder) + "\\missing.log");
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_TRUE(lines[lines.size() - 5].ends_with(") Dumping Contents of File: C:\\Program Files\\Orvik Kit Wizard\\batch.log"));
    EXPECT_TRUE(lines[lines.size() - 4].ends_with(":(" + right("File: batch.log", 45) + ") one"));
    EXPECT_TRUE(lines[lines.size() - 3].ends_with(") two"));
    EXPECT_TRUE(lines[lines.size() - 1].ends_with(
        ") File: C:\\Program Files\\Orvik Kit Wizard\\missing.log not found."));
}

TEST_F(RunLogTest, ADictionaryIsDumpedOneKeyALineWithoutExpandingNestedOnes) {
    const Dictionary dictionary{{"SNMP", {"running"}},
                                {"Services", {Dictionary{{"DataSvc", {"stopped"}}}}},
                                {std::string(60, 'k'), {""}}};
    g_objLog().dumpDictionary(dictionary, "[modTest]proc");
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 4u);
    lines.erase(lines.begin(), lines.end() - 4);
    const std::string label = "    Info:(" + right("[modTest]proc", 45) + ") ";
    for (std::string& line : lines) line = line.substr(8);  // the time of day
    EXPECT_EQ(lines, (std::vector<std::string>{label + "Dumping dictionary...",
                                               label + right("SNMP", 53) + "    running",
                                               label + right("Services", 53) + "    Dictionary...",
                                               label + std::string(60, 'k') + "    "}));
}

}  // namespace
