// Run: the main thread from start to stop, in a fixed order.
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfigurator.h>

#include "DataCollector.h"
#include "DataSvcInterfaces.h"
#include "DataSvcModule.h"
#include "GlobalData.h"
#include "SnmpTrap.h"
#include "Trace.h"
#include "win/files.h"
#include "win/sync.h"

namespace {

constexpr char configurationFile[] = "DataSvc.cfg";
constexpr long configurationWatchPeriod = 60000;
constexpr char16_t reinitializeEventName[] = u"DataCollector_ReinitializeEvent";
constexpr char16_t monitorExitEventName[] = u"KdInterfaceHelperMonitorExitEvent";

void banner(char line, const char* text) {
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    LOG4CXX_INFO(root, std::string(77, line));
    LOG4CXX_INFO(root, text);
    LOG4CXX_INFO(root, std::string(77, line));
}

IDataCollector* startDataCollector() {
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    IDataCollector* collector = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DataCollector, nullptr, CLSCTX_ALL, IID_IDataCollector,
                                  reinterpret_cast<void**>(&collector));
    if (FAILED(hr)) {
        LOG4CXX_ERROR(root, "CoCreateInstance(IDataCollotor) failed: hr = " << datasvc::hrText(hr));
        return nullptr;
    }
    collector->Start();
    LOG4CXX_INFO(root, "piDataCollector->Start finished.");
    return collector;
}

void stopInterfaceHelperMonitor() {
    if (HANDLE exit = OpenEventW(EVENT_MODIFY_STATE, FALSE, monitorExitEventName)) {
        SetEvent(exit);
        CloseHandle(exit);
    }
}

}  // namespace

void CDataSvcModule::Run() {
    mainThread_ = GetCurrentThreadId();
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before STOP or a quit can come
    CoInitialize(nullptr);
    enterProgramFolder();
    // Callers are checked by the COM runtime itself: root and this process's user only.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                         EOAC_NONE, nullptr);
    // A plain local server ends when its last object is released; a service only on STOP.
    win::com::setModuleUnlockHandler([this] {
        if (!service_) PostThreadMessageW(mainThread_, WM_QUIT, 0, 0);
    });
    // Local activation only: the class objects are not offered to other machines.
    objects_->registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
    LogEvent(u"Service started");
    configureLogging();
    banner('+', "Service started.");

    HANDLE reinitialize = CreateEventW(nullptr, TRUE, FALSE, reinitializeEventName);
    IDataCollector* collector = startDataCollector();
    if (service_) {
        LOG4CXX_INFO(log4cxx::Logger::getRootLogger(), "DataSvc Service Running.");
        SetServiceStatus(SERVICE_RUNNING);
    }
    messageLoop(reinitialize, collector);

    stopInterfaceHelperMonitor();
    if (collector) collector->Release();
    disconnectSingletons();
    objects_->revokeClassObjects();
    win::com::setModuleUnlockHandler(nullptr);
    LogEvent(u"Service stopped");
    banner('-', "Service stopped.");
    if (reinitialize) CloseHandle(reinitialize);
    CoUninitialize();
}

// The program's own folder: the configuration file and the Data folder are found there.
void CDataSvcModule::enterProgramFolder() {
    std::u16string path = modulePath();
    size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return;
    path.resize(slash);
    if (path.size() == 2 && path[1] == u':') path += u'\\';
    SetCurrentDirectoryW(path.c_str());
}

void CDataSvcModule::configureLogging() {
    log4cxx::PropertyConfigurator::configure(log4cxx::File(configurationFile));
    log4cxx::PropertyConfigurator::configureAndWatch(log4cxx::File(configurationFile), configurationWatchPeriod);
}

// Serves COM calls and the reinitialise event until WM_QUIT; sleeps in MsgWaitForMultipleObjects otherwise.
void CDataSvcModule::messageLoop(HANDLE reinitialize, IDataCollector* collector) {
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    bool running = true;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                LOG4CXX_DEBUG(root, "WM_QUIT");
                running = false;
            }
            DispatchMessageW(&message);
        }
        if (!running) return;
        DWORD woken = MsgWaitForMultipleObjects(reinitialize ? 1 : 0, &reinitialize, FALSE, INFINITE, QS_ALLINPUT);
        if (reinitialize && woken == WAIT_OBJECT_0) {
            LOG4CXX_DEBUG(root, "DataCollectorEvent Signaled.  Reinitialize KdFlMgr interface pointers.");
            ResetEvent(reinitialize);
            if (collector) collector->Start();
        }
    }
}

// Clients holding the single-instance objects get failures from now on instead of waiting.
namespace {

// Cuts the remote connections of the single object a singleton class object holds.
template <class Class, class Interface>
void disconnectSingleton(win::com::ObjectMap& objects, const CLSID& clsid) {
    if (auto* factory = static_cast<typename Class::Factory*>(objects.factory(clsid)))
        CoDisconnectObject(static_cast<Interface*>(&factory->object()), 0);
}

}  // namespace

void CDataSvcModule::disconnectSingletons() {
    disconnectSingleton<CDataCollector, IDataCollector>(*objects_, CLSID_DataCollector);
    disconnectSingleton<CGlobalData, IGlobalData>(*objects_, CLSID_GlobalData);
    disconnectSingleton<CSnmpTrap, ISnmpTrap>(*objects_, CLSID_SnmpTrap);
}
