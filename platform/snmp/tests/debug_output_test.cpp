#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testsupport/scoped_machine_root.h"
#include "win/snmp.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SnmpDebugOutput, ConsolePrintsUpToTheLevelSet) {
    SnmpSvcSetLogType(SNMP_OUTPUT_TO_CONSOLE);
    SnmpSvcSetLogLevel(SNMP_LOG_TRACE);
    testing::internal::CaptureStderr();
    SnmpUtilDbgPrint(SNMP_LOG_ERROR, "[%d] %s\n", 2, "shown");
    SnmpUtilDbgPrint(SNMP_LOG_TRACE, "trace %u\n", 4u);
    SnmpUtilDbgPrint(SNMP_LOG_VERBOSE, "hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[2] shown\ntrace 4\n");

    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    testing::internal::CaptureStderr();
    SnmpUtilDbgPrint(SNMP_LOG_FATAL, "hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SnmpDebugOutput, LogFileIsInTheSystemFolder) {
    testsupport::ScopedMachineRoot root;
    SnmpSvcSetLogType(SNMP_OUTPUT_TO_LOGFILE);
    SnmpSvcSetLogLevel(SNMP_LOG_VERBOSE);
    std::string longText(4000, 'x');
    SnmpUtilDbgPrint(SNMP_LOG_VERBOSE, "first\n");
    SnmpUtilDbgPrint(SNMP_LOG_ERROR, "%s\n", longText.c_str());
    EXPECT_EQ(readFile(root.driveC() / "WINDOWS/system32/snmpdbg.log"), "first\n" + longText + "\n");
    SnmpSvcSetLogType(SNMP_OUTPUT_TO_CONSOLE);
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
}

}  // namespace
