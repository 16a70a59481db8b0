#include <gtest/gtest.h>

#include "host_config.h"
#include "testsupport/scoped_machine_root.h"
#include "win/registry.h"

namespace snmpsvc {
namespace {

const std::u16string kParameters = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters";

void Set(const std::u16string& path, const std::u16string& name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
}
void SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) {
    Set(path, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}
void SetDword(const std::u16string& path, const std::u16string& name, DWORD value) {
    Set(path, name, REG_DWORD, &value, sizeof(value));
}

TEST(HostConfig, DefaultsWithoutParameters) {
    testsupport::ScopedMachineRoot root;
    HostConfig config = ReadHostConfig();
    EXPECT_EQ(config.listenAddress, "udp:161");
    EXPECT_TRUE(config.communities.empty()) << "no community is built in";
    EXPECT_TRUE(config.agentPaths.empty());
    EXPECT_TRUE(config.permittedManagers.empty());
    EXPECT_TRUE(config.trapDestinations.empty());
}

TEST(HostConfig, ReadsAgentsCommunitiesManagersAndTrapDestinations) {
    testsupport::ScopedMachineRoot root;
    SetString(kParameters + u"\\ExtensionAgents", u"1", u"SOFTWARE\\B\\CurrentVersion");
    SetString(kParameters + u"\\ExtensionAgents", u"2", u"SOFTWARE\\Missing");
    SetString(kParameters + u"\\ExtensionAgents", u"3", u"SOFTWARE\\A\\CurrentVersion");
    SetString(u"SOFTWARE\\B\\CurrentVersion", u"Pathname", u"C:\\B\\b.dll");
    SetString(u"SOFTWARE\\A\\CurrentVersion", u"Pathname", u"C:\\A\\a.dll");
    SetDword(kParameters + u"\\ValidCommunities", u"public", 4);
    SetString(kParameters + u"\\ValidCommunities", u"text", u"8");  // not a DWORD: ignored
    SetString(kParameters + u"\\PermittedManagers", u"1", u"localhost");
    SetString(kParameters + u"\\TrapConfiguration\\public", u"1", u"127.0.0.1:16200");
    SetString(kParameters + u"\\TrapConfiguration\\v2", u"1", u"::1");
    SetDword(kParameters + u"\\TrapConfiguration\\v2", u"Version", 2);
    SetString(kParameters, u"AgentAddress", u"udp:127.0.0.1:16100");

    HostConfig config = ReadHostConfig();
    EXPECT_EQ(config.agentPaths, (std::vector<std::u16string>{u"C:\\B\\b.dll", u"C:\\A\\a.dll"}));
    EXPECT_EQ(config.communities, (std::map<std::string, DWORD>{{"public", 4}}));
    EXPECT_EQ(config.permittedManagers, std::vector<std::string>{"localhost"});
    ASSERT_EQ(config.trapDestinations.size(), 2u);
    EXPECT_EQ(config.trapDestinations[0].community, "public");
    EXPECT_EQ(config.trapDestinations[0].address, "127.0.0.1:16200");
    EXPECT_EQ(config.trapDestinations[0].version, 1);
    EXPECT_EQ(config.trapDestinations[1].community, "v2");
    EXPECT_EQ(config.trapDestinations[1].version, 2);
    EXPECT_EQ(config.listenAddress, "udp:127.0.0.1:16100");
}

}  // namespace
}  // namespace snmpsvc
