// The module: entry, service control, status and event-log reporting.
#include "DataSvcModule.h"

#include <log4cxx/logmanager.h>

#include <cstdarg>
#include <cstdio>

#include "CommandLine.h"
#include "DataSvcInterfaces.h"
#include "Registration.h"
#include "win/eventlog.h"
#include "win/files.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/resources.h"
#include "win/sync.h"
#include "win/text.h"

// Runs the process either as a Windows service or as a plain local server, after handling the
// registration switches. WinMain picks the mode from the AppID registry entry. Start hands control
// to the service dispatcher, which calls ServiceMain through serviceMainEntry, and control
// requests reach Handler through handlerEntry; both free functions forward to the single _Module.
// The service_ flag set along this path decides how Run is reached and where LogEvent writes.
CDataSvcModule _Module;

namespace {

constexpr char16_t eventSource[] = u"TolvexQuenta_DataSvc";
constexpr DWORD serviceWaitHint = 60000;
constexpr UINT serviceNameResource = 100;

void serviceMainEntry(DWORD argc, LPWSTR* argv) { _Module.ServiceMain(argc, argv); }
void handlerEntry(DWORD control) { _Module.Handler(control); }

}  // namespace

int CDataSvcModule::WinMain() {
    Init();
    // Each registration switch returns its HRESULT as the exit code without running the server;
    // only no switch goes on.
    switch (datasvc::parseSwitch(win::view(GetCommandLineW()))) {
    case datasvc::Switch::unregServer: return UnregisterServer();
    case datasvc::Switch::regServer: return RegisterServer(true, false);
    case datasvc::Switch::service: return RegisterServer(true, true);
    case datasvc::Switch::none: break;
    }
    HKEY appIds = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_READ, &appIds);
    // If the AppID key or this application's key cannot be opened, the registry error becomes the
    // exit code and nothing runs.
    if (status != ERROR_SUCCESS) return status;
    HKEY appId = nullptr;
    status = RegOpenKeyExW(appIds, u"{BA2335F8-40AC-47B0-891B-5808E77591D7}", 0, KEY_READ, &appId);
    RegCloseKey(appIds);
    if (status != ERROR_SUCCESS) return status;
    WCHAR localService[MAX_PATH] = {};
    DWORD size = sizeof localService;
    // Service mode holds only when the LocalService value can be read into the buffer; a missing
    // value, or one longer than MAX_PATH characters, means plain local server, replacing the true
    // set in Init.
    service_ = RegQueryValueExW(appId, u"LocalService", nullptr, nullptr, reinterpret_cast<BYTE*>(localService),
                                &size) == ERROR_SUCCESS;
    RegCloseKey(appId);
    Start();
    log4cxx::LogManager::shutdown();
    return static_cast<int>(status_.dwWin32ExitCode);
}

void CDataSvcModule::Init() {
    objects_.emplace(datasvc::objectMapEntries());
    WCHAR name[256] = {};
    LoadStringW(GetModuleHandleW(nullptr), serviceNameResource, name, 256);
    serviceName_ = name;
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = SERVICE_STOPPED;
    status_.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    status_.dwWin32ExitCode = 0;
    status_.dwServiceSpecificExitCode = 0;
    status_.dwCheckPoint = 0;
    status_.dwWaitHint = serviceWaitHint;
    service_ = true;
}

void CDataSvcModule::Start() {
    if (service_) {
        const SERVICE_TABLE_ENTRYW table[] = {{serviceName_.data(), serviceMainEntry}, {nullptr, nullptr}};
        // StartServiceCtrlDispatcherW blocks until the service stops; when it fails, as when the
        // process was not started by the service control manager, the flag is cleared so Run
        // serves as a plain server and LogEvent prints instead.
        if (!StartServiceCtrlDispatcherW(table)) service_ = false;
    }
    if (!service_) Run();
}

void CDataSvcModule::ServiceMain(DWORD, LPWSTR*) {
    status_.dwCurrentState = SERVICE_START_PENDING;
    statusHandle_ = RegisterServiceCtrlHandlerW(serviceName_.c_str(), handlerEntry);
    // Without a status handle no state can be reported, so the start is abandoned after logging.
    if (!statusHandle_) {
        LogEvent(u"Handler not installed");
        return;
    }
    SetServiceStatus(SERVICE_START_PENDING);
    status_.dwWin32ExitCode = 0;
    status_.dwCheckPoint = 0;
    status_.dwWaitHint = serviceWaitHint;
    Run();
    SetServiceStatus(SERVICE_STOPPED);
    LogEvent(u"Service stopped");
}

void CDataSvcModule::Handler(DWORD control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        SetServiceStatus(SERVICE_STOP_PENDING);
        // The stop is carried out on the thread whose id is in mainThread_: WM_QUIT ends its
        // message loop, and ServiceMain then reports SERVICE_STOPPED.
        PostThreadMessageW(mainThread_, WM_QUIT, 0, 0);
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN: break;
    default: LogEvent(u"Bad service request");
    }
}

void CDataSvcModule::SetServiceStatus(DWORD state) {
    status_.dwCurrentState = state;
    ::SetServiceStatus(statusHandle_, &status_);
}

void CDataSvcModule::LogEvent(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string message = win::formatV(format, args);
    va_end(args);
    // A 300-unit message keeps only its first 255 UTF-16 units.
    if (message.size() > 255) message.resize(255);
    if (service_) {
        HANDLE source = RegisterEventSourceW(nullptr, eventSource);
        if (!source) return;
        LPCWSTR strings[] = {message.c_str()};
        ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    } else {
        std::printf("%s\n", win::toUtf8(message).c_str());
        std::fflush(stdout);
    }
}

std::u16string CDataSvcModule::modulePath() const {
    WCHAR path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was truncated, and then an empty string is returned
    // rather than a cut path.
    return std::u16string(path, length < MAX_PATH ? length : 0);
}

// No window system: the text goes to standard error, where the installer's captured output keeps it.
void CDataSvcModule::showMessage(const char* text) {
    std::fprintf(stderr, "%s: %s\n", win::toUtf8(serviceName_).c_str(), text);
}
