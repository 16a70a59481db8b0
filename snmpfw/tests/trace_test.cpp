/*
 * Tests how trace settings are read from the KitSettings registry key with their defaults, how
 * SnmpTraceConfig applies and reports them, and how TraceLine and FormatTraceLabel shape each
 * line. Registry cases each run under their own ScopedMachineRoot, and tests that raise the log
 * level set it back to SNMP_LOG_SILENT before they end.
 */
#include <gtest/gtest.h>

#include <optional>

#include "snmpfw/trace.h"
#include "testsupport/scoped_machine_root.h"
#include "win/registry.h"

namespace snmpfw {
namespace {

// Creates the KitSettings key when it is absent and writes one REG_DWORD value; a failed ASSERT
// returns from this helper only, not from the calling test.
void WriteKitSetting(LPCWSTR name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tolvex Systems, Inc.\\KitSettings", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(TraceSettings, ReadFromKitSettingsWithDefaults) {
    struct Case {
        const char* what;
        bool createKey;
        std::optional<DWORD> output, level;
        DWORD expectedOutput, expectedLevel;
    } cases[] = {
        {"no key", false, {}, {}, 1, 0},
        {"key without values", true, {}, {}, 1, 0},
        {"both 0", true, 0, 0, 1, 0},
        {"log file, trace", true, 2, 4, 2, 4},
        {"level only", true, {}, 5, 1, 5},
        {"debugger only", true, 8, {}, 8, 0},
    };
    for (const auto& c : cases) {
        // A new root for each case, so the "no key" case sees no key written by an earlier one.
        testsupport::ScopedMachineRoot root;
        if (c.createKey) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tolvex Systems, Inc.\\KitSettings", 0,
                                      nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        if (c.output) WriteKitSetting(u"SnmpLogOutput", *c.output);
        if (c.level) WriteKitSetting(u"SnmpLogLevel", *c.level);
        TraceSettings settings = ReadTraceSettings();
        EXPECT_EQ(settings.output, c.expectedOutput) << c.what;
        EXPECT_EQ(settings.level, c.expectedLevel) << c.what;
    }
}

TEST(TraceSettings, ConfigAppliesAndReportsTheSettings) {
    testsupport::ScopedMachineRoot root;
    // Only the level is written, so output stays at its default 1; both settings are still
    // reported, each as an hr value.
    WriteKitSetting(u"SnmpLogLevel", 2);
    testing::internal::CaptureStderr();
    SnmpTraceConfig(kLinkAgentVariant);
    // At level 2 this SNMP_LOG_TRACE line is filtered out, while the report lines, written at
    // error level, still show.
    SNMPFW_TRACE(kLinkAgentVariant, SNMP_LOG_TRACE, "not shown at level %d", 2);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("LinkAgent::SnmpTraceConfig: Setting SnmpLogOutput to [hr=0x00000001] src=["), std::string::npos)
        << out;
    EXPECT_NE(out.find("LinkAgent::SnmpTraceConfig: Setting SnmpLogLevel to [hr=0x00000002] src=["), std::string::npos);
    EXPECT_EQ(out.find("not shown"), std::string::npos);
    // Quiets logging again so later tests start silent.
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
}

TEST(TraceLine, LevelPrefixAndLengthLimit) {
    SnmpSvcSetLogType(SNMP_OUTPUT_TO_CONSOLE);
    SnmpSvcSetLogLevel(SNMP_LOG_VERBOSE);
    testing::internal::CaptureStderr();
    TraceLine(kSysApplAgentVariant, SNMP_LOG_TRACE, "impl.cpp", 12, "%s enter", "CSnmpImpl::Query");
    TraceLine(kSysApplAgentVariant, SNMP_LOG_ERROR, "impl.cpp", 13, "%s", std::string(1000, 'y').c_str());
    std::string out = testing::internal::GetCapturedStderr();
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    // The "[4]" prefix is the SNMP_LOG_TRACE level this variant's sink adds, followed by the
    // message and its src file and line.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "[4] CSnmpImpl::Query enter src=[impl.cpp (12)]\n");
    std::string second = out.substr(out.find('\n') + 1);
    // The 1000 y's are first cut to 255 by the message buffer, then the whole line with its "[2] "
    // prefix and src suffix is cut to 255 again, which drops the newline.
    EXPECT_EQ(second.size(), 255u) << "cut to the agents' 256-byte line";
    EXPECT_EQ(second.substr(0, 6), "[2] yy");
}

TEST(TraceLine, MsgAgentLabelIsCutOrPaddedToForty) {
    // The label is padded with spaces or cut to exactly 40 characters, and ": " follows.
    EXPECT_EQ(FormatTraceLabel("asnObj="), "asnObj=" + std::string(33, ' ') + ": ");
    EXPECT_EQ(FormatTraceLabel(std::string(41, 'z')), std::string(40, 'z') + ": ");
}

}  // namespace
}  // namespace snmpfw
