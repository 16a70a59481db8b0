#include "KdInterfaceHelper.h"

#include <new>

#include "KdObcj.h"
#include "KdOnBoxCookie.h"
#include "KdVariantArray.h"
#include "Trace.h"
#include "win/services.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

constexpr char16_t serverService[] = u"KdFlMgr";
constexpr char16_t reinitializeEventName[] = u"DataCollector_ReinitializeEvent";
constexpr char16_t exitEventName[] = u"KdInterfaceHelperMonitorExitEvent";
// glibc refuses stacks below 16 KiB; the thread logs and calls the service manager.
constexpr SIZE_T monitorStackBytes = 256 * 1024;

CKdInterfaceHelper* instance = nullptr;

template <class I>
void releaseInto(I*& pointer) {
    if (pointer) pointer->Release();
    pointer = nullptr;
}

const char* stateName(DWORD code) {
    static const char* const names[] = {"UNKNOWN",
                                        "SERVICE_STOPPED",
                                        "SERVICE_START_PENDING",
                                        "SERVICE_STOP_PENDING",
                                        "SERVICE_RUNNING",
                                        "SERVICE_CONTINUE_PENDING",
                                        "SERVICE_PAUSE_PENDING",
                                        "SERVICE_PAUSED"};
    return code < 8 ? names[code] : "STATUS_QUERY_FAILED";
}

// Zeroes the cookie's local copy whatever way the scope is left.
struct CookieCopy {
    KdOnBoxCookie bytes{};
    ~CookieCopy() {
        volatile BYTE* p = bytes.data();
        for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    }
};

}  // namespace

CKdInterfaceHelper* CKdInterfaceHelper::getInstance() {
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CKdInterfaceHelper");
    datasvc::MethodTrace trace(logger, "CKdInterfaceHelper::getInstance");
    if (!instance) instance = new CKdInterfaceHelper();
    if (!instance->m_bInitialized) {
        LOG4CXX_DEBUG(logger, "Trace Statement");
        instance->m_bInitialized = SUCCEEDED(instance->Init());
    }
    return instance;
}

void CKdInterfaceHelper::setInstance(CKdInterfaceHelper* helper) { instance = helper; }

CKdInterfaceHelper::CKdInterfaceHelper() : CKdInterfaceHelper(Environment{}) {}

CKdInterfaceHelper::CKdInterfaceHelper(Environment environment)
    : m_environment(std::move(environment)), m_logger(log4cxx::Logger::getLogger("CKdInterfaceHelper")) {
    m_reinitializeEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, reinitializeEventName);
    if (!m_reinitializeEvent)
        LOG4CXX_ERROR(m_logger, "OpenEvent(DataCollector_ReinitializeEvent) failed:"
                                    << datasvc::hrText(HRESULT_FROM_WIN32(GetLastError())));
    if (HRESULT hr = StartInterfaceHelperThread(); FAILED(hr))
        LOG4CXX_ERROR(m_logger, "CKdInterfaceHelper::StartInterfaceHelperThread failed:" << datasvc::hrText(hr));
}

CKdInterfaceHelper::~CKdInterfaceHelper() {
    m_bInitialized = false;
    if (m_exitEvent) SetEvent(m_exitEvent);
    if (m_monitorThread) {
        WaitForSingleObject(m_monitorThread, INFINITE);
        CloseHandle(m_monitorThread);
    }
    if (m_exitEvent) CloseHandle(m_exitEvent);
    if (m_reinitializeEvent) CloseHandle(m_reinitializeEvent);
    release();
    if (instance == this) instance = nullptr;
}

IKdPortMonitor* CKdInterfaceHelper::portMonitor(ULONG port) const {
    return port >= 1 && port <= m_portMonitors.size() ? m_portMonitors[port - 1] : nullptr;
}

void CKdInterfaceHelper::release() {
    m_bInitialized = false;
    releaseInto(m_spIKdFlGateway);
    releaseInto(m_spIKdArbiterSvr);
    releaseInto(m_spIKdArbiterAdmin);
    releaseInto(m_spIKdMiuSa);
    releaseInto(m_spMiuRegistry);
    for (IKdPortMonitor*& monitor : m_portMonitors) releaseInto(monitor);
    m_portMonitors.clear();
}

void CKdInterfaceHelper::requestReinit() {
    m_bInitialized = false;
    if (m_reinitializeEvent) SetEvent(m_reinitializeEvent);
}

HRESULT CKdInterfaceHelper::Init() {
    datasvc::MethodTrace trace(m_logger, "CKdInterfaceHelper::Init");
    // A failing step logs its own line (a stopped server only at debug level); a throw is logged here.
    auto thrown = [this](HRESULT hr) {
        LOG4CXX_ERROR(m_logger, "CKdInterfaceHelper::Init() failed:" << datasvc::hrText(hr));
        return hr;
    };
    HRESULT hr;
    try {
        hr = InitSteps();
    } catch (HRESULT code) {
        hr = thrown(code);
    } catch (const std::bad_alloc&) {
        hr = thrown(E_OUTOFMEMORY);
    } catch (...) {
        hr = thrown(E_FAIL);
    }
    if (FAILED(hr)) release();
    m_bInitialized = SUCCEEDED(hr);
    return hr;
}

HRESULT CKdInterfaceHelper::InitSteps() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the main thread stays in its STA
    release();  // pointers of an earlier connection go on this thread, never on the monitor's
    ServiceStatus server = m_environment.serviceStatus(serverService);
    if (!server.ok() || server.state != SERVICE_RUNNING) {
        LOG4CXX_DEBUG(m_logger, "KdFlMgr is not currently running, cannot initialize KdInferfaceHelper.");
        return E_FAIL;
    }
    if (!m_monitorThread) {  // without the monitor nothing would ever reconnect
        LOG4CXX_ERROR(m_logger, "CKdInterfaceHelper::Init() has no monitor thread" << datasvc::hrText(E_UNEXPECTED));
        return E_UNEXPECTED;
    }

    HRESULT hr = m_environment.createGateway(&m_spIKdFlGateway);
    if (FAILED(hr) || !m_spIKdFlGateway) {
        hr = FAILED(hr) ? hr : E_POINTER;
        LOG4CXX_ERROR(m_logger, "CGlobalData::Init() CoCreateInstance(CLSID_KdFlGateway) failed: " << datasvc::hrText(hr));
        return hr;
    }

    IUnknown* arbiter = nullptr;
    IUnknown* miu = nullptr;
    hr = findComponents(&arbiter, &miu);
    if (SUCCEEDED(hr)) {
        struct Query {
            IUnknown* component;
            REFIID iid;
            void** into;
            const char* failure;
            const char* null;
        } queries[] = {
            {arbiter, IID_IKdArbiter, reinterpret_cast<void**>(&m_spIKdArbiterSvr),
             "CKdInterfaceHelper::Init() QueryInterface(IID_IKdArbiter) failed: ", "m_spIKdArbiterSvr.p == NULL"},
            {arbiter, IID_IKdArbiterAdmin, reinterpret_cast<void**>(&m_spIKdArbiterAdmin),
             "CKdInterfaceHelper::Init() QueryInterface(IID_IKdArbiterAdmin) failed: ",
             "(m_spIKdArbiterAdmin.p == NULL)"},
            {miu, IID_IKdMiuSa, reinterpret_cast<void**>(&m_spIKdMiuSa),
             "CKdInterfaceHelper::Init() QueryInterface(IID_IKdMiuSa) failed: ", "(m_spIKdMiuSa.p == NULL)"},
        };
        for (const Query& query : queries) {
            hr = query.component ? query.component->QueryInterface(query.iid, query.into) : E_NOINTERFACE;
            if (FAILED(hr)) {
                LOG4CXX_ERROR(m_logger, query.failure << datasvc::hrText(hr));
                break;
            }
            if (!*query.into) {
                hr = E_NOINTERFACE;
                LOG4CXX_ERROR(m_logger, query.null << datasvc::hrText(hr));
                break;
            }
        }
    }
    releaseInto(arbiter);
    releaseInto(miu);
    if (FAILED(hr)) return hr;
    if (hr = fetchRegistry(); FAILED(hr)) return hr;
    return fetchPortMonitors();
}

// The "Arbiter" and "Miu" components, asked of the gateway with the on-box cookie; retried while the
// server's components are not ready.
HRESULT CKdInterfaceHelper::findComponents(IUnknown** arbiter, IUnknown** miu) {
    CookieCopy cookie;
    HRESULT hr = ReadOnBoxCookie(cookie.bytes);
    if (FAILED(hr)) {
        LOG4CXX_ERROR(m_logger, "CKdInterfaceHelper::Init() reading the on-box cookie failed: " << datasvc::hrText(hr));
        return hr;
    }
    CKdOnBoxCookieJar jar;
    if (hr = jar.Create(); FAILED(hr)) {
        LOG4CXX_ERROR(m_logger, "CKdInterfaceHelper::Init() CKdOnBoxCookieJar.Create() failed: " << datasvc::hrText(hr));
        return hr;
    }
    if (hr = jar.SetCookie(cookie.bytes.data(), static_cast<ULONG>(cookie.bytes.size())); FAILED(hr)) {
        LOG4CXX_ERROR(m_logger,
                      "CKdInterfaceHelper::Init() CKdOnBoxCookieJar.SetCookie() failed: " << datasvc::hrText(hr));
        return hr;
    }
    VARIANT sectionName{};
    if (hr = jar.GetName(&sectionName); FAILED(hr)) {
        LOG4CXX_ERROR(m_logger,
                      "CKdInterfaceHelper::Init() CKdOnBoxCookieJar.GetName() failed: " << datasvc::hrText(hr));
        return hr;
    }

    VARIANT names{};
    VARIANT context{};
    CKdVariantArray<IUnknown*> components;
    {
        CKdVariantArray<BSTR> nameArray(2, &names, true, true);
        for (auto [index, name] : {std::pair{0, u"Arbiter"}, std::pair{1, u"Miu"}})
            if (!(*nameArray.ElementAt(index) = SysAllocString(name))) throw E_OUTOFMEMORY;
    }
    for (int attempt = 0;; ++attempt) {
        hr = m_spIKdFlGateway->FindFlComponentsEx(sectionName.bstrVal, context, names, components.GetAddress());
        if (SUCCEEDED(hr)) break;
        LOG4CXX_WARN(m_logger, "CKdInterfaceHelper::Init() m_spIKdFlGateway->FindFlComponentsEx() failed: "
                                   << datasvc::hrText(hr));
        if (attempt >= componentSearchRetries) {
            LOG4CXX_ERROR(m_logger,
                          "CKdInterfaceHelper::Init() m_spIKdFlGateway->FindFlComponentsEx() failed (12 times).  "
                          "Giving up: "
                              << datasvc::hrText(hr));
            break;
        }
        pause();
    }
    VariantClear(&names);
    VariantClear(&sectionName);
    if (FAILED(hr)) return hr;
    *arbiter = *components.ElementAt(0);  // a short or mistyped result throws E_INVALIDARG
    *miu = *components.ElementAt(1);
    if (*arbiter) (*arbiter)->AddRef();
    if (*miu) (*miu)->AddRef();
    return S_OK;
}

HRESULT CKdInterfaceHelper::fetchRegistry() {
    HRESULT hr;
    for (int attempt = 0;; ++attempt) {
        releaseInto(m_spMiuRegistry);
        hr = m_spIKdMiuSa->get_MiuRegistry(&m_spMiuRegistry);
        if (SUCCEEDED(hr)) break;
        LOG4CXX_WARN(m_logger,
                     "CKdInterfaceHelper::Init() m_spIKdMiuSa->get_MiuRegistry() failed: " << datasvc::hrText(hr));
        if (attempt >= registryRetries) {
            LOG4CXX_ERROR(m_logger, "CKdInterfaceHelper::Init() m_spIKdMiuSa->get_MiuRegistry() failed (6 times).  "
                                    "Giving up: "
                                        << datasvc::hrText(hr));
            return hr;
        }
        pause();
    }
    if (!m_spMiuRegistry) {
        LOG4CXX_ERROR(m_logger, "(m_spMiuRegistry.p == NULL)" << datasvc::hrText(E_POINTER));
        return E_POINTER;
    }
    return S_OK;
}

HRESULT CKdInterfaceHelper::fetchPortMonitors() {
    ULONG ports = 0;
    HRESULT hr = m_spIKdArbiterAdmin->PortCount(&ports);
    if (FAILED(hr)) {
        LOG4CXX_ERROR(m_logger, "Failed in call to m_spIKdArbiterAdmin->PortCount(&ulPorts)" << datasvc::hrText(hr));
        return hr;
    }
    LOG4CXX_DEBUG(m_logger, "ArbiterAdmin::PortCount(" << ports << ")");
    if (ports > maxPorts) {
        LOG4CXX_ERROR(m_logger, "ArbiterAdmin::PortCount(" << ports << ") is more than the helper holds"
                                                           << datasvc::hrText(E_UNEXPECTED));
        return E_UNEXPECTED;
    }
    m_portMonitors.assign(ports, nullptr);
    for (ULONG port = 1; port <= ports; ++port) {
        hr = m_spIKdArbiterAdmin->GetPortMonitor(port, &m_portMonitors[port - 1]);
        if (SUCCEEDED(hr) && !m_portMonitors[port - 1]) hr = E_POINTER;
        if (FAILED(hr)) {
            LOG4CXX_ERROR(m_logger, "Failed in call to m_spIKdArbiterAdmin->GetPortMonitor" << datasvc::hrText(hr));
            return hr;
        }
    }
    return S_OK;
}

void CKdInterfaceHelper::pause() {
    LOG4CXX_DEBUG(m_logger, "Waiting 5 seconds to give Quenta a chance to start.");
    if (m_environment.sleep)
        m_environment.sleep(m_environment.retryMilliseconds);
    else
        Sleep(m_environment.retryMilliseconds);
}

CKdInterfaceHelper::ServiceStatus CKdInterfaceHelper::queryServiceStatus(const char16_t* serviceName) {
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CKdInterfaceHelper");
    ServiceStatus status;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        status.error = GetLastError();
        LOG4CXX_ERROR(logger, "CKdInterfaceHelper::getServiceStatus OpenSCManager Failed: "
                                  << datasvc::hrText(static_cast<HRESULT>(status.error)));
        return status;
    }
    SC_HANDLE service = OpenServiceW(manager, serviceName, GENERIC_READ);
    if (!service) {
        status.error = GetLastError();
        LOG4CXX_ERROR(logger, "CKdInterfaceHelper::getServiceStatus OpenService Failed: "
                                  << datasvc::hrText(static_cast<HRESULT>(status.error)));
    } else {
        SERVICE_STATUS current{};
        if (QueryServiceStatus(service, &current)) {
            status.state = current.dwCurrentState;
            LOG4CXX_DEBUG(logger, "lpServiceName: [" << win::toUtf8(serviceName)
                                                     << "] SvcStat.dwCurrentState: [" << status.state << "]");
        } else {
            status.error = GetLastError();
            LOG4CXX_ERROR(logger, "CKdInterfaceHelper::getServiceStatus QueryServiceStatus Failed: "
                                      << datasvc::hrText(static_cast<HRESULT>(status.error)));
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return status;
}

DWORD CKdInterfaceHelper::getServiceStatus(const char16_t* serviceName) {
    return queryServiceStatus(serviceName).code();
}

HRESULT CKdInterfaceHelper::createLocalGateway(IKdFlGateway** gateway) {
    return CoCreateInstance(CLSID_KdFlGateway, nullptr, CLSCTX_LOCAL_SERVER, IID_IKdFlGateway,
                            reinterpret_cast<void**>(gateway));
}

HRESULT CKdInterfaceHelper::StartInterfaceHelperThread() {
    if (!m_exitEvent) {
        m_exitEvent = CreateEventW(nullptr, TRUE, FALSE, exitEventName);
        if (!m_exitEvent) m_exitEvent = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, exitEventName);
        if (!m_exitEvent) return HRESULT_FROM_WIN32(GetLastError());
        ResetEvent(m_exitEvent);
    }
    m_monitorThread = CreateThread(nullptr, monitorStackBytes, KdInterfaceHelperThreadProc, this, 0,
                                   &m_monitorThreadId);
    if (!m_monitorThread) return HRESULT_FROM_WIN32(GetLastError());
    SetThreadPriority(m_monitorThread, THREAD_PRIORITY_BELOW_NORMAL);
    return S_OK;
}

DWORD CKdInterfaceHelper::KdInterfaceHelperThreadProc(LPVOID self) {
    static_cast<CKdInterfaceHelper*>(self)->monitorLoop();
    return 0;
}

void CKdInterfaceHelper::monitorLoop() {
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("KdInterfaceHelperThreadProc");
    for (bool running = true; running;) {
        if (WaitForSingleObject(m_exitEvent, m_environment.pollMilliseconds) != WAIT_TIMEOUT) break;
        ServiceStatus status = m_environment.serviceStatus(serverService);
        if (status.code() == ERROR_SHUTDOWN_IN_PROGRESS) running = false;
        if (status.code() == m_previousState) continue;
        LOG4CXX_DEBUG(logger, "Current Service Status of KdFlMgr: " << stateName(status.code())
                                                                    << " [Previous Status: "
                                                                    << stateName(m_previousState) << "]");
        m_previousState = status.code();
        // Either way the main thread acts: it connects again, or drops the pointers when Init finds the
        // server away. An error of the query never counts as running.
        if (!status.ok() || status.state != SERVICE_RUNNING) m_bInitialized = false;
        if (m_reinitializeEvent) SetEvent(m_reinitializeEvent);
    }
    LOG4CXX_DEBUG(logger, "Received KdInterfaceHelperMonitor_Exit_Event.  Terminating this thread.");
}
