// A few of the agent's trace lines as the debug output shows them: texts, levels and the source files the
// table providers name.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "date_and_time.h"
#include "tables.h"
#include "testsupport/scoped_machine_root.h"

namespace sysappl {
namespace {

std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines written while `action` runs at trace level `level`, each cut before its source line number.
template <class Action>
std::vector<std::string> Traced(INT level, Action action) {
    SnmpSvcSetLogType(SNMP_OUTPUT_TO_CONSOLE);
    SnmpSvcSetLogLevel(level);
    testing::internal::CaptureStderr();
    action();
    std::string output = testing::internal::GetCapturedStderr();
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    std::vector<std::string> lines = Lines(output);
    for (std::string& line : lines) line = line.substr(0, line.rfind(" ("));
    return lines;
}

TEST(TraceLines, ARefusedKeyTracesTheEntryTheFailuresAndTheExitInTheProvidersSource) {
    testsupport::ScopedMachineRoot root;
    CMMSysAppRunTable runTable(nullptr, nullptr);
    EXPECT_EQ(Traced(SNMP_LOG_VERBOSE, [&] { EXPECT_EQ(runTable.SearchElement("7", 3), nullptr); }),
              (std::vector<std::string>{
                  "[5] CMMSysAppRunTable::SearchElement(7, 3) enter src=[SnmpSysAppRun",
                  "[5] CMMSysAppRunTable::ParseKey(7, int*, int*) enter src=[SnmpSysAppRun",
                  "[2] CMMSysAppRunTable::ParseKey: invalid arguments. [hr=0x80004005] src=[SnmpSysAppRun",
                  "[5] CMMSysAppRunTable::ParseKey exit src=[SnmpSysAppRun",
                  "[2] SysAppRunTable::SerachElement: ParseKey failed! [hr=0x80004005] src=[SnmpSysAppRun",
                  "[5] CMMSysAppRunTable::SearchElement exit src=[SnmpSysAppRun",
              }));
    CMMSysAppInstallElmTable elementTable(nullptr);
    EXPECT_EQ(Traced(SNMP_LOG_VERBOSE, [&] { EXPECT_EQ(elementTable.SearchElement("2.4", 1), nullptr); }),
              (std::vector<std::string>{
                  "[5] CMMSysAppInstallElmTable::SearchElement(2.4, 1) enter src=[SnmpSysAppElm",
                  "[5] CMMSysAppInstallElmTable::ParseKey(2.4, int*, int*) enter src=[SnmpSysAppElm",
                  "[5] CMMSysAppInstallElmTable::ParseKey exit src=[SnmpSysAppElm",
                  "[2] CMMSysAppInstallElmTable::SearchElement: GetNextRegElmEntry failed! [hr=0x80004005] "
                  "src=[SnmpSysAppElm",
                  "[5] CMMSysAppInstallElmTable::SearchElement exit src=[SnmpSysAppElm",
              }));
    EXPECT_EQ(Traced(SNMP_LOG_TRACE, [&] { runTable.SearchElement("1.5", 2); }),
              (std::vector<std::string>{
                  "[2] CMMSysAppRunTable::SearchElement: GetTableEntry failed! key=[1.5] nIndex=[2] "
                  "[hr=0x80004005] src=[SnmpSysAppRun",
              }))
        << "level 4 shows no entry or exit lines";

    CMMSysAppMapTable mapTable(nullptr);
    int count = 0;
    EXPECT_EQ(Traced(SNMP_LOG_TRACE, [&] { mapTable.GetCollectionCount(&count); }),
              (std::vector<std::string>{"[4] CMMSysAppMapTable::GetCollectionCount: Count=[0] src=[SnmpSysAppMap"}));
}

TEST(TraceLines, InstallDateFailuresNameTheInstallPackageSource) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"Jun", {"[2] CMMSysAppInstallPkgTable::GetDateFromRegister: month not found! [hr=0x80004005] "
                 "src=[SnmpSysAppData"}},
        {"Jun 15", {"[2] CMMSysAppInstallPkgTable::GetDateFromRegister: year not found! [hr=0x80004005] "
                    "src=[SnmpSysAppData"}},
        {"06-15", {"[2] CMMSysAppInstallPkgTable::ConvertSubStringToInteger: dash not found [hr=0x80004005] "
                   "src=[SnmpSysAppData",
                   "[2] CMMSysAppInstallPkgTable::GetDateFromRegister: ConvertSubStringToInteger failed! "
                   "[hr=0x80004005] src=[SnmpSysAppData"}},
        {"Foo 15 2004 10:00:00", {}},  // an unknown month word fails without a trace
    };
    for (const Case& c : cases)
        EXPECT_EQ(Traced(SNMP_LOG_TRACE, [&] { EXPECT_FALSE(InstallDateToDateAndTime(c.text)); }), c.lines) << c.text;
}

TEST(TraceLines, EachSubStringOfANumericDateIsTracedOnEntryAndExit) {
    const std::string source = " src=[SnmpSysAppData";
    const std::string convert = "[5] CMMSysAppInstallPkgTable::ConvertSubStringToInteger";
    EXPECT_EQ(Traced(SNMP_LOG_VERBOSE, [&] { EXPECT_FALSE(InstallDateToDateAndTime("06-15")); }),
              (std::vector<std::string>{
                  "[5] CMMSysAppInstallPkgTable::GetDateFromRegister(06-15, BYTE) enter" + source,
                  "[5] CMMSysAppInstallPkgTable::GetDateFromRegister: since the first character is an int, assume "
                  "format mm-dd-yyyy" + source,
                  convert + "(06-15, -, int*) enter" + source,
                  convert + " exit" + source,
                  convert + "(15, -, int*) enter" + source,
                  "[2] CMMSysAppInstallPkgTable::ConvertSubStringToInteger: dash not found [hr=0x80004005]" + source,
                  convert + " exit" + source,
                  "[2] CMMSysAppInstallPkgTable::GetDateFromRegister: ConvertSubStringToInteger failed! "
                  "[hr=0x80004005]" + source,
                  "[5] CMMSysAppInstallPkgTable::GetDateFromRegister exit" + source,
              }));
}

}  // namespace
}  // namespace sysappl
