// GlobalData over an in-process server: the ServerState mapping, port counting, the 2 s and 601 s refresh
// rules on an injected clock, and what reads return when the server or a scan fails.
#include <gtest/gtest.h>

#include "GlobalData.h"
#include "KdInterfaceHelper.h"
#include "fake_quenta_server.h"
#include "quenta/onbox_cookie.h"
#include "quenta/state.h"
#include "testsupport/scoped_machine_root.h"
#include "win/services.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ServerState, MapsServiceStatesAndPassesOthersThrough) {
    const std::pair<DWORD, LONG> table[] = {{1, 1}, {2, 2}, {3, 4}, {4, 3}, {5, 1}, {6, 1}, {7, 1},
                                            {0, 0}, {1060, 1060}, {1115, 1115}};
    for (auto [state, expected] : table) EXPECT_EQ(mapServerState(state), expected) << state;
}

class GlobalDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(quenta::ensureOnBoxCookie());
        quenta::writeState("idle Idle\n");
        win::com::Registrar registrar;
        registrar.addReplacement(u"LIBRARY", u"Z:" + win::toUtf16(ORVIK_QUENTA_RESLOADER));
        ASSERT_EQ(registrar.registerScript(uR"(HKCR { NoRemove CLSID {
            ForceRemove {BEF050CF-1519-11D3-B47F-00C04FAD6B54} = s 'KdResLoader' {
                InprocServer32 = s '%LIBRARY%' } } })"),
                  S_OK);
        reinitialize = CreateEventW(nullptr, FALSE, FALSE, u"DataCollector_ReinitializeEvent");
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        helper = std::make_unique<CKdInterfaceHelper>(fake::environment(server, serverState));
        CKdInterfaceHelper::setInstance(helper.get());
        data = win::com::Object<CGlobalData>::create();
        data->AddRef();
        data->setClock([this] { return now; });
    }
    void TearDown() override {
        data->Release();
        CKdInterfaceHelper::setInstance(nullptr);
        helper.reset();
        CloseHandle(reinitialize);
        CoUninitialize();
    }

    struct Counts {
        HRESULT hr;
        ULONG ports, active, inbound, inboundActive, outbound, outboundActive;
    };
    Counts read() {
        Counts c{};
        c.hr = data->get_Ports(&c.ports);
        data->get_PortsActive(&c.active);
        data->get_PortsInbound(&c.inbound);
        data->get_PortsInboundActive(&c.inboundActive);
        data->get_PortsOutbound(&c.outbound);
        data->get_PortsOutboundActive(&c.outboundActive);
        return c;
    }

    testsupport::ScopedMachineRoot root;
    fake::Server server;
    DWORD serverState = SERVICE_RUNNING;
    HANDLE reinitialize = nullptr;
    std::unique_ptr<CKdInterfaceHelper> helper;
    win::com::Object<CGlobalData>* data = nullptr;
    Clock::time_point now = Clock::time_point(1000s);
};

TEST_F(GlobalDataTest, CountsPortsByStateTextAndCapabilities) {
    struct Case {
        const char16_t* state;
        ULONG caps;
        ULONG active, inbound, inboundActive, outbound, outboundActive;
    } cases[] = {
        {u"Idle", 0x1, 0, 1, 0, 0, 0},         // the idle text: not in use
        {u"idle", 0x1, 1, 1, 1, 0, 0},         // another case is another text
        {u"", 0x1, 1, 1, 1, 0, 0},             // empty is not the idle text
        {u"Busy", 0x1 | 0x200, 1, 1, 1, 1, 1},  // both ways
        {u"Busy", 0x2, 1, 0, 0, 0, 0},         // answers calls, yet not inbound
        {u"Busy", 0x4, 1, 0, 0, 1, 1},
        {u"Busy", 0x10, 1, 0, 0, 1, 1},
        {u"Busy", 0x80, 1, 0, 0, 1, 1},
        {u"Busy", 0x200, 1, 0, 0, 1, 1},
        {u"Idle", 0x294, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        server.ports.assign(1, fake::Port{c.state, c.caps});
        ASSERT_EQ(data->Init(), S_OK);
        Counts counts = read();
        EXPECT_EQ(counts.hr, S_OK);
        EXPECT_EQ(counts.ports, 1u);
        EXPECT_EQ(counts.active, c.active) << win::toUtf8(c.state) << " " << c.caps;
        EXPECT_EQ(counts.inbound, c.inbound) << c.caps;
        EXPECT_EQ(counts.inboundActive, c.inboundActive) << c.caps;
        EXPECT_EQ(counts.outbound, c.outbound) << c.caps;
        EXPECT_EQ(counts.outboundActive, c.outboundActive) << c.caps;
    }
    server.ports.clear();
    ASSERT_EQ(data->Init(), S_OK);
    Counts none = read();
    EXPECT_EQ(none.hr, S_OK);
    EXPECT_EQ(none.ports + none.active + none.inbound + none.outbound, 0u);
}

TEST_F(GlobalDataTest, RefreshesPortsEveryTwoSecondsAndFiguresEvery601) {
    server.figures[5] = 48;
    ASSERT_EQ(data->Init(), S_OK);
    ULONG ports = 0;
    LONG figure = 0;
    EXPECT_EQ(server.portCountCalls, 2);  // the helper's Init and the first scan
    now += 1900ms;
    data->get_Ports(&ports);
    EXPECT_EQ(server.portCountCalls, 2);
    now += 100ms;
    data->get_Ports(&ports);
    EXPECT_EQ(server.portCountCalls, 3);

    EXPECT_EQ(data->get_LicVoicePortsMax(&figure), S_OK);
    EXPECT_EQ(figure, 48);
    EXPECT_EQ(server.figureCalls, 16);
    server.figures[5] = 96;
    now += 598s;  // 600 s after the first figure read
    data->get_LicVoicePortsMax(&figure);
    EXPECT_EQ(figure, 48);
    EXPECT_EQ(server.figureCalls, 16);
    now += 1s;
    data->get_LicVoicePortsMax(&figure);
    EXPECT_EQ(figure, 96);
    EXPECT_EQ(server.figureCalls, 32);
}

TEST_F(GlobalDataTest, NotConnectedReadsGiveFalseAndLeaveTheValue) {
    serverState = SERVICE_STOPPED;
    EXPECT_EQ(data->Init(), S_FALSE);
    const ULONG sentinel = 0xABCD;
    ULONG value = sentinel;
    for (auto get : {&CGlobalData::get_Ports, &CGlobalData::get_PortsActive, &CGlobalData::get_PortsInbound,
                     &CGlobalData::get_PortsInboundActive, &CGlobalData::get_PortsOutbound,
                     &CGlobalData::get_PortsOutboundActive}) {
        EXPECT_EQ((data->*get)(&value), S_FALSE);
        EXPECT_EQ(value, sentinel);
    }
    LONG figure = 7;
    EXPECT_EQ(data->get_KdLicUtilizationVMISubscribers(&figure), S_FALSE);
    EXPECT_EQ(figure, 7);
    EXPECT_EQ(data->Refresh(), S_FALSE);
    LONG state = 0;
    EXPECT_EQ(data->get_ServerState(&state), S_OK);  // no service in this machine root
    EXPECT_EQ(state, static_cast<LONG>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(GlobalDataTest, AFailedScanIsNeverServedAsCounts) {
    ASSERT_EQ(data->Init(), S_OK);
    server.ports[2].capsFails = true;
    now += 2s;
    ULONG ports = 99;
    EXPECT_EQ(data->get_Ports(&ports), E_FAIL);
    now += 1s;
    EXPECT_EQ(data->get_Ports(&ports), E_FAIL);  // the failure stands until a scan completes
    EXPECT_EQ(ports, 99u);
    server.ports[2].capsFails = false;
    now += 1s;
    EXPECT_EQ(data->get_Ports(&ports), S_OK);
    EXPECT_EQ(ports, 4u);

    server.ports[0].state = u"Busy";
    server.ports[1].state = u"Busy";
    server.ports[1].stateFails = true;  // an unreadable state is not "in use"
    now += 2s;
    ULONG active = 0;
    EXPECT_EQ(data->get_PortsActive(&active), S_OK);
    EXPECT_EQ(active, 1u);
}

TEST_F(GlobalDataTest, MorePortsThanMonitorsFailAndAskForAReconnection) {
    ASSERT_EQ(data->Init(), S_OK);
    server.extraPortCount = 1;
    now += 2s;
    ULONG ports = 0;
    EXPECT_EQ(data->get_Ports(&ports), E_UNEXPECTED);
    EXPECT_EQ(WaitForSingleObject(reinitialize, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_EQ(data->get_Ports(&ports), S_FALSE);
}

TEST_F(GlobalDataTest, WithoutTheIdleTextActivityIsUnknownUntilItLoads) {
    quenta::writeState("idle Idle\nfault resloader\n");
    EXPECT_EQ(data->Init(), S_OK);  // not refreshed yet
    ULONG value = 0;
    EXPECT_EQ(data->get_Ports(&value), S_OK);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(data->get_PortsActive(&value), S_FALSE);
    EXPECT_EQ(data->get_PortsInboundActive(&value), S_FALSE);
    quenta::writeState("idle Idle\n");
    now += 2s;
    EXPECT_EQ(data->get_PortsActive(&value), S_OK);
    EXPECT_EQ(value, 0u);
}

TEST_F(GlobalDataTest, FailedFiguresFailOnlyTheFigures) {
    server.figuresFail = true;
    ASSERT_EQ(data->Init(), S_OK);  // the port figures are fine
    LONG figure = 5;
    EXPECT_EQ(data->get_LicSubscribersMax(&figure), E_FAIL);
    EXPECT_EQ(figure, 5);
    ULONG ports = 0;
    EXPECT_EQ(data->get_Ports(&ports), S_OK);
    server.figuresFail = false;
    server.figures[2] = 500;
    EXPECT_EQ(data->get_LicSubscribersMax(&figure), S_OK);  // asked again at the next read
    EXPECT_EQ(figure, 500);
}

}  // namespace
