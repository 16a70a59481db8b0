// ControlService: checks the right and the state, then hands the control to the service's dispatcher,
// which decides against the service's own current status.
#include <cstring>

#include "access_rights.h"
#include "channel_protocol.h"
#include "dependents.h"
#include "fail.h"
#include "sc_handles.h"
#include "service_config.h"
#include "status_record.h"
#include "win/services.h"

using namespace win::svc;

namespace {

bool isUserDefined(DWORD control) { return control >= 128 && control <= 255; }

// The right a control needs; 0 for a control that no caller may send.
DWORD rightFor(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP: return SERVICE_STOP;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE: return SERVICE_PAUSE_CONTINUE;
        case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
        default: return isUserDefined(control) ? SERVICE_USER_DEFINED_CONTROL : 0;
    }
}

void copyStatus(const SERVICE_STATUS_PROCESS& from, LPSERVICE_STATUS to) { std::memcpy(to, &from, sizeof *to); }

// ERROR_DEPENDENT_SERVICES_RUNNING while a dependent is active; the error of a dependent's status that cannot
// be read.
DWORD checkDependentsStopped(const ServiceConfig& config) {
    for (const ServiceConfig& dependent : dependentServices(config)) {
        auto status = serviceStatus(dependent);
        if (!status) return GetLastError();
        if (status->dwCurrentState != SERVICE_STOPPED) return ERROR_DEPENDENT_SERVICES_RUNNING;
    }
    return ERROR_SUCCESS;
}

}  // namespace

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    DWORD right = rightFor(control);
    if (!right) return fail(ERROR_INVALID_PARAMETER);
    auto object = lookupService(service, right);
    if (!object) return FALSE;
    if (!status) return fail(ERROR_INVALID_ADDRESS);
    auto config = readServiceConfig(object->name);
    if (!config) return FALSE;

    auto read = serviceStatus(*config);
    if (!read) return FALSE;
    SERVICE_STATUS_PROCESS current = *read;
    copyStatus(current, status);
    if (current.dwCurrentState == SERVICE_STOPPED) return fail(ERROR_SERVICE_NOT_ACTIVE);
    if (config->builtIn) return control == SERVICE_CONTROL_INTERROGATE ? TRUE : fail(ERROR_INVALID_SERVICE_CONTROL);
    if (current.dwCurrentState == SERVICE_START_PENDING || current.dwCurrentState == SERVICE_STOP_PENDING)
        return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    if (control == SERVICE_CONTROL_STOP)
        if (DWORD error = checkDependentsStopped(*config)) return fail(error);
    // The control socket admits root and the service's own user only; others interrogate the record.
    if (control == SERVICE_CONTROL_INTERROGATE && !callerIsAdministrator()) return TRUE;

    SERVICE_STATUS reply{};
    DWORD result = sendControl(object->name, control, serviceConnectTimeout(), reply);
    if (result == ERROR_PIPE_NOT_CONNECTED) {
        // The process went away, or a new one is not listening yet: answer from the status as it now
        // stands. The process that was addressed has stopped when another one runs now.
        DWORD addressed = current.dwProcessId;
        read = serviceStatus(*config);
        if (!read) return FALSE;
        current = *read;
        copyStatus(current, status);
        if (current.dwCurrentState == SERVICE_STOPPED || current.dwProcessId != addressed)
            return fail(ERROR_SERVICE_NOT_ACTIVE);
        return fail(current.dwCurrentState == SERVICE_START_PENDING || current.dwCurrentState == SERVICE_STOP_PENDING
                        ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL
                        : ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    if (result == ERROR_SERVICE_REQUEST_TIMEOUT || result == ERROR_FILENAME_EXCED_RANGE ||
        result == ERROR_ACCESS_DENIED)
        return fail(result);
    *status = reply;
    return result == ERROR_SUCCESS ? TRUE : fail(result);
}
