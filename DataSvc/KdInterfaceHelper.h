// CKdInterfaceHelper: DataSvc's one way to the Quenta server. It connects to the component gateway with the
// on-box cookie, holds the arbiter, its administration, the media interface with its registry and one
// monitor per port, and watches the service "KdFlMgr" from its monitor thread. The server pointers belong to
// the main thread's apartment: the monitor thread only marks the helper as not initialised and signals the
// main thread ("DataCollector_ReinitializeEvent"), whose next Init drops and replaces them.
#pragma once

#include <log4cxx/logger.h>

#include <atomic>
#include <functional>
#include <vector>

#include "quenta/server.h"
#include "win/base.h"

class CKdInterfaceHelper {
public:
    // A service's state, or the error that kept it from being read; never both.
    struct ServiceStatus {
        DWORD state = 0;
        DWORD error = 0;
        bool ok() const { return error == 0; }
        DWORD code() const { return ok() ? state : error; }  // the combined value callers outside compare
    };

    // What the helper asks of the machine; tests replace it.
    struct Environment {
        std::function<ServiceStatus(const char16_t* service)> serviceStatus = queryServiceStatus;
        std::function<HRESULT(IKdFlGateway** gateway)> createGateway = createLocalGateway;
        std::function<void(DWORD milliseconds)> sleep;  // Sleep when empty
        DWORD pollMilliseconds = 2000;
        DWORD retryMilliseconds = 5000;
    };

    static constexpr int componentSearchRetries = 12;  // 13 calls, 12 waits
    static constexpr int registryRetries = 6;          // 7 calls, 6 waits
    static constexpr ULONG maxPorts = 65535;

    // The process's helper, made on first use; runs Init while it is not initialised.
    static CKdInterfaceHelper* getInstance();
    // Makes helper the process's instance (hosting and tests); the caller keeps ownership.
    static void setInstance(CKdInterfaceHelper* helper);

    CKdInterfaceHelper();
    explicit CKdInterfaceHelper(Environment environment);
    virtual ~CKdInterfaceHelper();
    CKdInterfaceHelper(const CKdInterfaceHelper&) = delete;
    CKdInterfaceHelper& operator=(const CKdInterfaceHelper&) = delete;

    // Connects to the server; on the thread that uses the pointers. Never throws.
    HRESULT Init();
    bool isInitialized() const { return m_bInitialized; }
    // Marks the helper as not initialised and asks the main thread to connect again.
    void requestReinit();
    // Drops every server pointer; on the thread that uses them.
    void release();

    // State of a service, or the Win32 error of the failing call (states and errors share the value).
    static DWORD getServiceStatus(const char16_t* serviceName);
    static ServiceStatus queryServiceStatus(const char16_t* serviceName);
    static HRESULT createLocalGateway(IKdFlGateway** gateway);

    IKdArbiter* arbiter() const { return m_spIKdArbiterSvr; }
    IKdArbiterAdmin* arbiterAdmin() const { return m_spIKdArbiterAdmin; }
    IKdMiuSa* miuSa() const { return m_spIKdMiuSa; }
    IKdMiuRegistry* miuRegistry() const { return m_spMiuRegistry; }
    // The monitor of port p (1-based), or null for a port the table does not hold.
    IKdPortMonitor* portMonitor(ULONG port) const;
    ULONG monitoredPorts() const { return static_cast<ULONG>(m_portMonitors.size()); }
    bool monitorRunning() const { return m_monitorThread != nullptr; }

private:
    HRESULT InitSteps();
    HRESULT findComponents(IUnknown** arbiter, IUnknown** miu);
    HRESULT fetchRegistry();
    HRESULT fetchPortMonitors();
    void pause();
    HRESULT StartInterfaceHelperThread();
    static DWORD KdInterfaceHelperThreadProc(LPVOID self);
    void monitorLoop();

    Environment m_environment;
    IKdFlGateway* m_spIKdFlGateway = nullptr;
    IKdArbiter* m_spIKdArbiterSvr = nullptr;
    IKdArbiterAdmin* m_spIKdArbiterAdmin = nullptr;
    IKdMiuSa* m_spIKdMiuSa = nullptr;
    IKdMiuRegistry* m_spMiuRegistry = nullptr;
    std::vector<IKdPortMonitor*> m_portMonitors;
    log4cxx::LoggerPtr m_logger;
    HANDLE m_monitorThread = nullptr;
    DWORD m_monitorThreadId = 0;
    HANDLE m_exitEvent = nullptr;
    HANDLE m_reinitializeEvent = nullptr;
    std::atomic<bool> m_bInitialized{false};
    DWORD m_previousState = 0;  // the monitor thread's
};
