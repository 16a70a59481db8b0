// CGlobalData: the server's state and port figures, and sixteen licence figures it relays; one object per
// process. Port figures are read again at most every 2 s, the licence figures at most every 601 s, on a
// monotonic clock. A read that cannot give a value returns S_FALSE (not connected) or the failure of the last
// refresh, and leaves its out value untouched.
#pragma once

#include <log4cxx/logger.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "DataSvcInterfaces.h"
#include "win/comobj.h"

class CKdInterfaceHelper;

// ServerState's reading of a "KdFlMgr" state: 1 stopped, 2 starting, 3 running, 4 stopping; other values
// (0, Win32 errors) pass through.
LONG mapServerState(DWORD serviceState);

class CGlobalData : public win::com::ObjectRoot, public win::com::DispatchImpl<IGlobalData> {
public:
    using Interfaces = win::com::InterfaceList<IGlobalData>;
    using Factory = win::com::SingletonClassFactory<CGlobalData>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds portRefreshInterval{2};
    static constexpr std::chrono::seconds figureRefreshInterval{601};
    static constexpr ULONG inboundCaps = 0x1;
    static constexpr ULONG outboundCaps = 0x294;

    CGlobalData();
    void setClock(Clock clock) { m_clock = std::move(clock); }

    HRESULT Init() override;
    HRESULT Refresh() override;
    HRESULT get_ServerState(LONG* pVal) override;
    HRESULT get_Ports(ULONG* pVal) override;
    HRESULT get_PortsInbound(ULONG* pVal) override;
    HRESULT get_PortsInboundActive(ULONG* pVal) override;
    HRESULT get_PortsOutbound(ULONG* pVal) override;
    HRESULT get_PortsOutboundActive(ULONG* pVal) override;
    HRESULT get_PortsActive(ULONG* pVal) override;
    HRESULT get_LicLanguagesMax(LONG* pVal) override { return figure(0, pVal); }
    HRESULT get_LicTTSSessionsMax(LONG* pVal) override { return figure(1, pVal); }
    HRESULT get_LicSubscribersMax(LONG* pVal) override { return figure(2, pVal); }
    HRESULT get_LicUMSubscribersMax(LONG* pVal) override { return figure(3, pVal); }
    HRESULT get_LicVMISubscribersMax(LONG* pVal) override { return figure(4, pVal); }
    HRESULT get_LicVoicePortsMax(LONG* pVal) override { return figure(5, pVal); }
    HRESULT get_LicBridgeSessionsMax(LONG* pVal) override { return figure(6, pVal); }
    HRESULT get_LicAMISIsLicensed(LONG* pVal) override { return figure(7, pVal); }
    HRESULT get_LicMaxMsgRecLenIsLicensed(LONG* pVal) override { return figure(8, pVal); }
    HRESULT get_LicPoolingIsEnabled(LONG* pVal) override { return figure(9, pVal); }
    HRESULT get_LicVPIMIsLicensed(LONG* pVal) override { return figure(10, pVal); }
    HRESULT get_LicPrimaryServerIsLicensed(LONG* pVal) override { return figure(11, pVal); }
    HRESULT get_LicSecondaryServerIsLicensed(LONG* pVal) override { return figure(12, pVal); }
    HRESULT get_KdLicUtilizationSecondaryServer(LONG* pVal) override { return figure(13, pVal); }
    HRESULT get_KdLicUtilizationSubscribers(LONG* pVal) override { return figure(14, pVal); }
    HRESULT get_KdLicUtilizationVMISubscribers(LONG* pVal) override { return figure(15, pVal); }

private:
    struct PortCounts {
        ULONG ports = 0, active = 0, inbound = 0, inboundActive = 0, outbound = 0, outboundActive = 0;
    };

    CKdInterfaceHelper* helper();
    HRESULT getDefaultState();
    HRESULT scanPorts(CKdInterfaceHelper& helper, PortCounts& counts);
    HRESULT readFigures(CKdInterfaceHelper& helper);
    HRESULT port(ULONG PortCounts::*member, ULONG* pVal, bool needsIdleText);
    HRESULT figure(size_t index, LONG* pVal);

    log4cxx::LoggerPtr m_logger;
    PortCounts m_counts;
    std::array<LONG, 16> m_figures{};
    CKdInterfaceHelper* m_pInterfaceHelper = nullptr;
    std::optional<std::u16string> m_idleText;  // the text of a port not in use, once loaded
    std::optional<std::chrono::steady_clock::time_point> m_lastPortRefresh;
    std::optional<std::chrono::steady_clock::time_point> m_lastFigureRefresh;
    HRESULT m_portResult = S_FALSE;    // of the last port scan; S_FALSE before the first
    HRESULT m_figureResult = S_FALSE;  // of the last figure read
    Clock m_clock;
};
