// DataSvc's data read from another process while the stand-in runs and changes: every IGlobalData property,
// fresh port-table snapshots, the server table, and the way through KdFlMgr stopping and coming back.
#include <gtest/gtest.h>

#include "data_client.h"
#include "quenta/state.h"
#include "win/files.h"
#include "win/services.h"

namespace {

using namespace datasvc_data_test;
using namespace std::chrono_literals;

std::u16string text(BSTR value) {
    std::u16string out = value ? value : u"";
    SysFreeString(value);
    return out;
}

class DataProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(standIn.installResult(), S_OK);
        standIn.setState("ports 4\nidle Idle\nport 2 state Busy\nport 2 caps 0x201\nport 3 caps 0x294\n"
                         "figure 0 3\nfigure 15 77\n");
        ASSERT_TRUE(standIn.start());
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        host = std::make_unique<DataHost>();
        ASSERT_EQ(create(CLSID_GlobalData, &data), S_OK);
    }
    void TearDown() override {
        if (data) data->Release();
        host.reset();
        CoUninitialize();
    }

    // The port table's (number, state) pairs, or the failure.
    HRESULT ports(std::vector<std::pair<LONG, std::u16string>>& out) {
        out.clear();
        IPortTableHolder* holder = nullptr;
        HRESULT hr = create(CLSID_PortTableHolder, &holder);
        if (FAILED(hr)) return hr;
        IEnumPortTableEntry* entries = nullptr;
        hr = holder->GetPortTableEnum(&entries);
        holder->Release();
        if (hr != S_OK) return hr;
        IPortTableEntry* got[8] = {};
        ULONG fetched = 0;
        entries->Next(8, got, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            LONG number = 0;
            BSTR state = nullptr;
            got[i]->get_Number(&number);
            got[i]->get_State(&state);
            out.emplace_back(number, text(state));
            got[i]->Release();
        }
        entries->Release();
        return hr;
    }

    testsupport::ScopedMachineRoot root;
    quenta::testing::StandIn standIn;
    std::unique_ptr<DataHost> host;
    IGlobalData* data = nullptr;
};

TEST_F(DataProcess, ReadsEveryPropertyAndFreshTables) {
    LONG state = 0;
    ASSERT_EQ(data->get_ServerState(&state), S_OK);
    EXPECT_EQ(state, 3);
    ULONG values[6] = {};
    EXPECT_EQ(data->get_Ports(&values[0]), S_OK);
    EXPECT_EQ(data->get_PortsActive(&values[1]), S_OK);
    EXPECT_EQ(data->get_PortsInbound(&values[2]), S_OK);
    EXPECT_EQ(data->get_PortsInboundActive(&values[3]), S_OK);
    EXPECT_EQ(data->get_PortsOutbound(&values[4]), S_OK);
    EXPECT_EQ(data->get_PortsOutboundActive(&values[5]), S_OK);
    const ULONG expected[6] = {4, 1, 3, 1, 2, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], expected[i]) << i;
    LONG figures[16];
    std::fill(std::begin(figures), std::end(figures), -1);
    HRESULT results[16] = {
        data->get_LicLanguagesMax(&figures[0]),
        data->get_LicTTSSessionsMax(&figures[1]),
        data->get_LicSubscribersMax(&figures[2]),
        data->get_LicUMSubscribersMax(&figures[3]),
        data->get_LicVMISubscribersMax(&figures[4]),
        data->get_LicVoicePortsMax(&figures[5]),
        data->get_LicBridgeSessionsMax(&figures[6]),
        data->get_LicAMISIsLicensed(&figures[7]),
        data->get_LicMaxMsgRecLenIsLicensed(&figures[8]),
        data->get_LicPoolingIsEnabled(&figures[9]),
        data->get_LicVPIMIsLicensed(&figures[10]),
        data->get_LicPrimaryServerIsLicensed(&figures[11]),
        data->get_LicSecondaryServerIsLicensed(&figures[12]),
        data->get_KdLicUtilizationSecondaryServer(&figures[13]),
        data->get_KdLicUtilizationSubscribers(&figures[14]),
        data->get_KdLicUtilizationVMISubscribers(&figures[15]),
    };
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(results[i], S_OK) << i;
        EXPECT_EQ(figures[i], i == 0 ? 3 : i == 15 ? 77 : 0) << i;
    }

    std::vector<std::pair<LONG, std::u16string>> table;
    ASSERT_EQ(ports(table), S_OK);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[1], std::make_pair(LONG(2), std::u16string(u"Busy")));
    standIn.setState("ports 5\nport 1 state Dialing\n");  // more ports than at the connection
    EXPECT_TRUE(eventually([&] { return ports(table) == S_OK && table.size() == 5; }));
    EXPECT_EQ(table[0].second, u"Dialing");
    EXPECT_TRUE(eventually([&] { return data->get_Ports(&values[0]) == S_OK && values[0] == 5; }));

    IQuentaTableHolder* servers = nullptr;
    ASSERT_EQ(create(CLSID_QuentaTableHolder, &servers), S_OK);
    IEnumQuentaTableEntry* entries = nullptr;
    ASSERT_EQ(servers->GetQuentaTableEnum(&entries), S_OK);
    IQuentaTableEntry* entry = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(entries->Next(1, &entry, &fetched), S_OK);
    BSTR name = nullptr;
    entry->get_Name(&name);
    OLECHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(computer, &size);
    EXPECT_EQ(text(name), computer);
    entry->Release();
    entries->Release();
    standIn.setState("fault database\n");
    EXPECT_TRUE(eventually([&] {
        IEnumQuentaTableEntry* none = nullptr;
        HRESULT hr = servers->GetQuentaTableEnum(&none);
        if (none) none->Release();
        return FAILED(hr);
    }));
    servers->Release();
}

TEST_F(DataProcess, FollowsKdFlMgrStoppingAndComingBack) {
    ULONG ports = 0;
    ASSERT_EQ(data->get_Ports(&ports), S_OK);
    standIn.setState("service stopped\n");
    ASSERT_TRUE(standIn.waitForState(SERVICE_STOPPED));
    EXPECT_TRUE(eventually([&] { return data->get_Ports(&ports) == S_FALSE; }));
    LONG state = 0;
    EXPECT_EQ(data->get_ServerState(&state), S_OK);
    EXPECT_EQ(state, 1);
    std::vector<std::pair<LONG, std::u16string>> table;
    EXPECT_EQ(this->ports(table), S_FALSE);

    standIn.setState("ports 2\n");
    ASSERT_TRUE(standIn.start());
    EXPECT_TRUE(eventually([&] { return data->get_Ports(&ports) == S_OK; }, 20s));  // reconnected by itself
    EXPECT_EQ(ports, 2u);
    EXPECT_EQ(data->get_ServerState(&state), S_OK);
    EXPECT_EQ(state, 3);
}

}  // namespace
