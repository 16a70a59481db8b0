// "-Service", "-RegServer" and "-UnregServer": what they write, and that removal leaves the registry as
// it was.
#include "datasvc_machine.h"

namespace datasvc_test {
namespace {

const std::u16string appId = u"AppID\\{BA2335F8-40AC-47B0-891B-5808E77591D7}";

struct ClassInfo {
    const char16_t* word;
    const char16_t* clsid;
    bool programmable;
};
const ClassInfo classes[] = {
    {u"DataCollector", u"{A51F5160-D0C4-4AD1-B252-3203A44F5CD5}", true},
    {u"GlobalData", u"{10234B98-AA4E-4D1B-AA6B-C4ED0F78A6A2}", true},
    {u"QuentaTableEntry", u"{D6900283-DAED-45E6-996F-46089FCCA111}", true},
    {u"QuentaTableHolder", u"{A738432C-A416-4417-9E29-57830401779B}", true},
    {u"SnmpTrap", u"{E0C95BBB-F415-4BEA-A59A-423CFBFD0407}", true},
    {u"PortTable", u"{D94D14F7-9CA6-46DB-AF8D-BC1B83F466A6}", true},
    {u"PortTableHolder", u"{01D1A333-48AE-4088-B610-8D0B85C17F0D}", false},
};

using Registration = DataSvcMachine;

TEST_F(Registration, ServiceRegistersInstallsAndUnregisterRemovesAllOfIt) {
    const std::set<std::string> before = registrySnapshot();
    ASSERT_EQ(runDataSvc({"-Service"}), 0);

    EXPECT_EQ(readText(appId, nullptr), u"DataSvc");
    EXPECT_EQ(readText(appId, u"LocalService"), u"DataSvc");
    EXPECT_EQ(readText(appId, u"ServiceParameters"), u"-Service");
    EXPECT_EQ(readText(u"AppID\\DataSvc.EXE", u"AppID"), u"{BA2335F8-40AC-47B0-891B-5808E77591D7}");
    for (const ClassInfo& c : classes) {
        const std::u16string key = u"CLSID\\" + std::u16string(c.clsid);
        const std::u16string word(c.word);
        SCOPED_TRACE(win::toUtf8(word));
        EXPECT_EQ(readText(key, nullptr), word + u" Class");
        EXPECT_EQ(readText(key + u"\\ProgID", nullptr), u"DataSvc." + word + u".1");
        EXPECT_EQ(readText(key + u"\\VersionIndependentProgID", nullptr), u"DataSvc." + word);
        EXPECT_EQ(readText(key + u"\\LocalServer32", nullptr), u"\"C:\\Program Files\\Orvik Kit\\DataSvc.exe\"");
        EXPECT_EQ(readText(key, u"AppID"), u"{BA2335F8-40AC-47B0-891B-5808E77591D7}");
        EXPECT_EQ(readText(key + u"\\TypeLib", nullptr), u"{80517C25-3488-4F5B-AB5A-E5A2632DB9D1}");
        EXPECT_EQ(keyExists(key + u"\\Programmable"), c.programmable);
        EXPECT_EQ(readText(u"DataSvc." + word + u"\\CurVer", nullptr), u"DataSvc." + word + u".1");
        EXPECT_EQ(readText(u"DataSvc." + word + u".1\\CLSID", nullptr), std::u16string(c.clsid));
    }
    EXPECT_TRUE(keyExists(u"TypeLib\\{80517C25-3488-4F5B-AB5A-E5A2632DB9D1}\\1.0"));
    for (const char16_t* iid :
         {u"{EEBB6D08-6E59-45CF-AC44-A421A1E065F4}", u"{50013887-B8E8-4A25-9D77-33A3FF8720E3}",
          u"{E76FD020-75F8-4462-A77D-D2921C93C5D2}", u"{4D699C1B-DC27-4777-BCF1-A86A7F89D7C9}",
          u"{8E74ABD5-136C-480C-BCE7-FC545168DFFE}", u"{B9B784C0-1723-4318-8C08-7D53D34FE327}",
          u"{526CEBBD-7C96-4792-9012-15163DB40FC4}", u"{07FFEBEE-8777-4A80-A4EB-07598A5EB498}",
          u"{54550CBF-EB25-49E9-9BD5-24F5A81B66DE}"})
        EXPECT_TRUE(keyExists(u"Interface\\" + std::u16string(iid))) << win::toUtf8(iid);

    SC_HANDLE service = openService(SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr);
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                    static_cast<DWORD>(buffer.size()), &needed));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
    EXPECT_EQ(win::view(config->lpBinaryPathName), u"\"C:\\Program Files\\Orvik Kit\\DataSvc.exe\"");
    EXPECT_EQ(win::view(config->lpDependencies), u"RPCSS");
    EXPECT_EQ(win::view(config->lpDisplayName), u"DataSvc");
    CloseServiceHandle(service);

    ASSERT_EQ(runDataSvc({"-UnregServer"}), 0);
    EXPECT_EQ(openService(SERVICE_QUERY_CONFIG), nullptr);
    EXPECT_EQ(registrySnapshot(), before);
}

TEST_F(Registration, RegServerRegistersTheClassesWithoutTheService) {
    const std::set<std::string> before = registrySnapshot();
    ASSERT_EQ(runDataSvc({"-Service"}), 0);
    ASSERT_EQ(runDataSvc({"/RegServer"}), 0);  // replaces the service registration
    EXPECT_EQ(readText(appId, nullptr), u"DataSvc");
    EXPECT_EQ(readText(appId, u"LocalService"), std::nullopt);
    EXPECT_TRUE(keyExists(u"CLSID\\{E0C95BBB-F415-4BEA-A59A-423CFBFD0407}"));
    EXPECT_EQ(openService(SERVICE_QUERY_CONFIG), nullptr);
    ASSERT_EQ(runDataSvc({"-unregserver"}), 0);
    EXPECT_EQ(registrySnapshot(), before);
}

}  // namespace
}  // namespace datasvc_test
