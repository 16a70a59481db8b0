#include <gtest/gtest.h>

#include "clsSnmpLog.h"

TEST(SnmpLogNames, NamesAndNumbersBothWays) {
    EXPECT_EQ(clsSnmpLog::toInt("VERBOSE", "level"), 5);
    EXPECT_EQ(clsSnmpLog::toInt("verbose", "Level"), 0);  // names are compared exactly
    EXPECT_EQ(clsSnmpLog::toInt("LOGFILE", "OUTPUT"), 2);
    EXPECT_EQ(clsSnmpLog::toInt("NOPE", "Output"), 1);
    EXPECT_EQ(clsSnmpLog::toInt("TRACE", "Other"), 0);
    EXPECT_EQ(clsSnmpLog::toString(3, "Level"), "WARN");
    EXPECT_EQ(clsSnmpLog::toString(9, "Level"), "SILENT");
    EXPECT_EQ(clsSnmpLog::toString(4, "Output"), "CONSOLE");
    EXPECT_EQ(clsSnmpLog::toString(8, "Output"), "DEBUGGER");
    EXPECT_EQ(clsSnmpLog::toString(1, "Other"), "");
}
