#include "RegistryAPI.h"
#include "mdlEMS.h"
#include "mdlSNMP.h"
#include "wizard_fixture.h"

namespace {

using namespace RegistryAPI;

constexpr const char* kCommunities = "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ValidCommunities";

class ChecksTest : public WizardTest {};

TEST_F(ChecksTest, EasyCommunitiesAreWholeNamesInAnyCase) {
    struct Case {
        std::vector<std::string> names;
        bool easy;
    };
    for (const Case& c : std::vector<Case>{{{"monitor", "Public", "other"}, true},
                                           {{"PRIVATE"}, true},
                                           {{"publicity", "private1", "xpublic"}, false},
                                           {{"a1b2c3"}, false},
                                           {{}, false}}) {
        SCOPED_TRACE(c.names.empty() ? "no values" : c.names[0]);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ValidCommunities");
        CreateRegKey(HKEY_LOCAL_MACHINE, kCommunities);
        for (const auto& name : c.names) SetRegValue(HKEY_LOCAL_MACHINE, kCommunities, name, kLong, int32_t{4});
        EXPECT_EQ(mdlSNMP::detectEasyCommunities(), c.easy);
    }
    EXPECT_EQ(logText().find("ERROR"), std::string::npos);
}

TEST_F(ChecksTest, NoCommunitiesKeyIsNoEasyCommunityAndNoError) {
    EXPECT_FALSE(mdlSNMP::detectEasyCommunities());
    EXPECT_EQ(logText().find("ERROR"), std::string::npos);
    EXPECT_NE(logText().find("Exiting  [mdlSNMP]detectEasyCommunities_0"), std::string::npos);
}

TEST_F(ChecksTest, ServicesAreDetectedByTheirProgramPath) {
    const std::string snmp = "SYSTEM\\CurrentControlSet\\Services\\SNMP";
    const std::string ems = "SYSTEM\\CurrentControlSet\\Services\\FlEmsSvc";
    EXPECT_FALSE(mdlSNMP::detectSNMP());
    CreateRegKey(HKEY_LOCAL_MACHINE, snmp);
    EXPECT_FALSE(mdlSNMP::detectSNMP());
    SetRegValue(HKEY_LOCAL_MACHINE, snmp, "ImagePath", kText, std::string());
    EXPECT_FALSE(mdlSNMP::detectSNMP());
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, snmp.c_str(), 0, KEY_WRITE, &key), ERROR_SUCCESS);
    const char path[] = "%SystemRoot%\\system32\\snmp.exe";
    RegSetValueExA(key, "ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
    RegCloseKey(key);
    EXPECT_TRUE(mdlSNMP::detectSNMP());
    EXPECT_FALSE(mdlEMS::detectEMS());
    CreateRegKey(HKEY_LOCAL_MACHINE, ems);
    SetRegValue(HKEY_LOCAL_MACHINE, ems, "ImagePath", kText, std::string("C:\\Program Files\\Quenta\\FlEmsSvc.exe"));
    EXPECT_TRUE(mdlEMS::detectEMS());
}

}  // namespace
