/*
 * Keeps cached port counts and licence figures for the process's one CGlobalData object and serves
 * its COM getters from that cache. Every port and licence getter calls Refresh, which rescans the
 * ports through the helper's arbiter admin and port monitors, or rereads the figures through the
 * arbiter, only when its interval has passed on m_clock. A port counts as active when its state
 * text differs from the idle text that getDefaultState loads from the resource loader. Init resets
 * timestamps and results so the first Refresh does both reads.
 */
#include "GlobalData.h"

#include "KdInterfaceHelper.h"
#include "Trace.h"
#include "win/services.h"
#include "win/text.h"

namespace {

// Frees a BSTR when the scope ends.
struct OwnedText {
    BSTR text = nullptr;
    ~OwnedText() { SysFreeString(text); }
    // A null BSTR reads as empty, so a missing state compares like an empty string.
    std::u16string_view view() const { return text ? std::u16string_view(text, SysStringLen(text)) : u""; }
};

}  // namespace

LONG mapServerState(DWORD serviceState) {
    switch (serviceState) {
    case SERVICE_STOPPED: return 1;
    case SERVICE_START_PENDING: return 2;
    case SERVICE_STOP_PENDING: return 4;
    case SERVICE_RUNNING: return 3;
    case SERVICE_CONTINUE_PENDING:
    case SERVICE_PAUSE_PENDING:
    // Paused and pausing states collapse into 1, the same value as stopped.
    case SERVICE_PAUSED: return 1;
    default: return static_cast<LONG>(serviceState);
    }
}

CGlobalData::CGlobalData()
    : m_logger(log4cxx::Logger::getLogger("CGlobalData")), m_clock([] { return std::chrono::steady_clock::now(); }) {}

CKdInterfaceHelper* CGlobalData::helper() {
    // Fetched lazily so getters work even before Init; Init fetches it again unconditionally.
    if (!m_pInterfaceHelper) m_pInterfaceHelper = CKdInterfaceHelper::getInstance();
    return m_pInterfaceHelper;
}

HRESULT CGlobalData::Init() {
    datasvc::MethodTrace trace(m_logger, "CGlobalData::Init");
    m_pInterfaceHelper = CKdInterfaceHelper::getInstance();
    // Clearing both timestamps forces the next Refresh to scan the ports and read the figures.
    m_lastPortRefresh.reset();
    m_lastFigureRefresh.reset();
    m_portResult = S_FALSE;
    m_figureResult = S_FALSE;
    if (HRESULT hr = getDefaultState(); FAILED(hr)) {
        LOG4CXX_ERROR(m_logger, "Failed in call to getDefaultState" << datasvc::hrText(hr));
        return S_OK;  // retried at each port scan
    }
    return Refresh();
}

HRESULT CGlobalData::getDefaultState() {
    IKdResLoader* loader = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KdResLoader, nullptr, CLSCTX_INPROC_SERVER, IID_IKdResLoader,
                                  reinterpret_cast<void**>(&loader));
    if (FAILED(hr) || !loader) {
        hr = FAILED(hr) ? hr : E_POINTER;
        LOG4CXX_ERROR(m_logger, "Failed in call to CoCreateInstance - CLSID_KdResLoader" << datasvc::hrText(hr));
        return hr;
    }
    LONG langId = 1033;
    OwnedText idle;
    BSTR module = SysAllocString(u"KdArbiterSvrRes");
    // A failed allocation of the module name skips both loader calls and is returned as
    // E_OUTOFMEMORY.
    hr = module ? loader->get_LangId(&langId) : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        LOG4CXX_ERROR(m_logger, "Failed in call to spResLoader->get_LangId" << datasvc::hrText(hr));
    } else if (hr = loader->get_ResString(langId, module, 101, &idle.text); FAILED(hr)) {
        LOG4CXX_ERROR(m_logger, "Failed in call to spResLoader->get_ResString" << datasvc::hrText(hr));
    } else {
        // m_idleText is set only here, so it stays empty until both loader calls succeed; a null
        // resource string gives an empty idle text.
        m_idleText = std::u16string(idle.view());
    }
    SysFreeString(module);
    loader->Release();
    return hr;
}

HRESULT CGlobalData::Refresh() {
    datasvc::MethodTrace trace(m_logger, "CGlobalData::Refresh");
    CKdInterfaceHelper* current = helper();
    // Without a connected helper the timestamps are left alone, so the first call after connecting
    // does both reads.
    if (!current || !current->isInitialized()) return S_FALSE;
    const auto now = m_clock();
    if (!m_lastPortRefresh || now - *m_lastPortRefresh >= portRefreshInterval) {
        // The time is stored before the scan, so a failed scan is not retried for 2 s and its
        // failure is returned meanwhile; reads at 0 s, 1.5 s and 2 s scan only at 0 s and 2 s.
        m_lastPortRefresh = now;
        if (!m_idleText) getDefaultState();
        PortCounts counts;
        m_portResult = scanPorts(*current, counts);
        if (SUCCEEDED(m_portResult)) m_counts = counts;  // never a partial scan
    }
    if (!m_lastFigureRefresh || now - *m_lastFigureRefresh >= figureRefreshInterval) {
        m_lastFigureRefresh = now;
        // Zeroing first means a failed read leaves zeros, not figures from the previous read.
        m_figures.fill(0);
        m_figureResult = readFigures(*current);
        if (FAILED(m_figureResult)) m_lastFigureRefresh.reset();  // asked again at the next read
    }
    // Only the port result is returned, so a failed port scan also blocks the licence getters.
    return m_portResult;
}

HRESULT CGlobalData::scanPorts(CKdInterfaceHelper& current, PortCounts& counts) {
    IKdArbiterAdmin* admin = current.arbiterAdmin();
    if (!admin) {
        LOG4CXX_ERROR(m_logger, "m_pInterfaceHelper->m_spIKdArbiterAdmin == NULL" << datasvc::hrText(E_UNEXPECTED));
        return E_UNEXPECTED;
    }
    HRESULT hr = admin->PortCount(&counts.ports);
    if (FAILED(hr)) {
        LOG4CXX_ERROR(m_logger, "Failed in call to m_pInterfaceHelper->m_spIKdArbiterAdmin->PortCount(&m_ulPorts)"
                                    << datasvc::hrText(hr));
        return hr;
    }
    // Ports are numbered from 1 to the reported count; a count of 0 gives all-zero counts and
    // S_OK.
    for (ULONG port = 1; port <= counts.ports; ++port) {
        IKdPortMonitor* monitor = current.portMonitor(port);
        if (!monitor) {
            // The server has more ports than at the helper's Init: connect again on the main thread.
            LOG4CXX_ERROR(m_logger, "No port monitor for port " << port << datasvc::hrText(E_UNEXPECTED));
            current.requestReinit();
            return E_UNEXPECTED;
        }
        OwnedText state;
        // A port whose state cannot be read counts as not active but is still counted by its caps.
        bool active = false;
        if (HRESULT stateHr = monitor->get_State(&state.text); FAILED(stateHr)) {
            LOG4CXX_ERROR(m_logger, "Port (" << port << ") state could not be read" << datasvc::hrText(stateHr));
        } else {
            // Until the idle text is known every readable port counts as active; port() hides
            // those counts behind S_FALSE.
            active = !m_idleText || state.view() != *m_idleText;
            if (active) {
                ++counts.active;
                LOG4CXX_DEBUG(m_logger, "Port (" << port << ") Status: " << win::toUtf8(state.view()));
            }
        }
        ULONG caps = 0;
        if (hr = admin->GetPortCaps(port, &caps); FAILED(hr)) {
            LOG4CXX_ERROR(m_logger, "Failed in call to m_pInterfaceHelper->m_spIKdArbiterAdmin->GetPortCaps"
                                        << datasvc::hrText(hr));
            return hr;
        }
        // The two masks share no bit, so a port can count both ways: caps 0x5 gives 0x1 for
        // inbound and 0x4 for outbound.
        if (caps & inboundCaps) {
            ++counts.inbound;
            if (active) ++counts.inboundActive;
        }
        if (caps & outboundCaps) {
            ++counts.outbound;
            if (active) ++counts.outboundActive;
        }
    }
    return S_OK;
}

HRESULT CGlobalData::readFigures(CKdInterfaceHelper& current) {
    IKdLicenseFigures* figures = nullptr;
    HRESULT hr = current.arbiter() ? current.arbiter()->QueryInterface(IID_IKdLicenseFigures,
                                                                       reinterpret_cast<void**>(&figures))
                                   : E_UNEXPECTED;
    // The loop stops at the first failing index, and every figure is then zeroed, so the values
    // are all or nothing.
    for (LONG index = 0; SUCCEEDED(hr) && index < quenta::licenseFigureCount; ++index)
        hr = figures->get_Figure(index, &m_figures[static_cast<size_t>(index)]);
    if (figures) figures->Release();
    if (FAILED(hr)) {
        m_figures.fill(0);
        LOG4CXX_ERROR(m_logger, "Failed to read the licence figures" << datasvc::hrText(hr));
    }
    return hr;
}

HRESULT CGlobalData::port(ULONG PortCounts::*member, ULONG* pVal, bool needsIdleText) {
    if (!pVal) return E_POINTER;
    HRESULT hr = Refresh();
    // S_FALSE when not connected, and any failure of the last port scan, are passed on unchanged.
    if (hr != S_OK) return hr;
    if (needsIdleText && !m_idleText) return S_FALSE;  // which ports are in use is not known yet
    *pVal = m_counts.*member;
    return S_OK;
}

HRESULT CGlobalData::figure(size_t index, LONG* pVal) {
    if (!pVal) return E_POINTER;
    HRESULT hr = Refresh();
    if (hr != S_OK) return hr;
    // A figure needs both a good port scan and a good figure read.
    if (m_figureResult != S_OK) return m_figureResult;
    *pVal = m_figures[index];
    return S_OK;
}

HRESULT CGlobalData::get_ServerState(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = mapServerState(CKdInterfaceHelper::getServiceStatus(u"KdFlMgr"));
    return S_OK;
}

HRESULT CGlobalData::get_Ports(ULONG* pVal) { return port(&PortCounts::ports, pVal, false); }
HRESULT CGlobalData::get_PortsInbound(ULONG* pVal) { return port(&PortCounts::inbound, pVal, false); }
HRESULT CGlobalData::get_PortsInboundActive(ULONG* pVal) { return port(&PortCounts::inboundActive, pVal, true); }
HRESULT CGlobalData::get_PortsOutbound(ULONG* pVal) { return port(&PortCounts::outbound, pVal, false); }
HRESULT CGlobalData::get_PortsOutboundActive(ULONG* pVal) { return port(&PortCounts::outboundActive, pVal, true); }
HRESULT CGlobalData::get_PortsActive(ULONG* pVal) { return port(&PortCounts::active, pVal, true); }
