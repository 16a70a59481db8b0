#include "service_main.h"

#include <atomic>

#include "snmp_host.h"
#include "win/services.h"

namespace snmpsvc {
namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
std::atomic<SnmpHost*> runningHost{nullptr};

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) ? 30000 : 0;
    SetServiceStatus(statusHandle, &status);
}

DWORD HandleControl(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        Report(SERVICE_STOP_PENDING);
        if (SnmpHost* host = runningHost.load()) host->RequestStop();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void ServiceMain(DWORD, LPWSTR*) {
    statusHandle = RegisterServiceCtrlHandlerExW(u"SNMP", HandleControl, nullptr);
    if (!statusHandle) return;
    Report(SERVICE_START_PENDING);
    {
        SnmpHost host(ReadHostConfig());
        if (!host.Start()) {
            Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
            return;
        }
        runningHost = &host;
        Report(SERVICE_RUNNING);
        host.Run();
        runningHost = nullptr;
    }  // the agents are closed here
    Report(SERVICE_STOPPED);
}

}  // namespace

bool RunAsService() {
    static WCHAR name[] = u"SNMP";
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table);
}

}  // namespace snmpsvc
