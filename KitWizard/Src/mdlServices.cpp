#include "mdlServices.h"

#include <chrono>
#include <thread>

#include "Procedure.h"
#include "Seams.h"
#include "classLog.h"
#include "modLocalize.h"
#include "win/services.h"

namespace mdlServices {

namespace {

constexpr const char* kModule = "mdlServices";
constexpr DWORD kProcessAborted = 1067;

std::function<void()>& pause() {
    static std::function<void()> sleeper = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    return sleeper;
}

// The manager and the service, opened together and closed together. Opening a service takes only the right to
// connect to the manager, which every user has; the rights asked of the service are the operation's own.
struct ServiceHandles {
    ServiceHandles(const std::string& name, DWORD access) {
        manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        service = manager ? OpenServiceA(manager, name.c_str(), access) : nullptr;
        openError = service ? 0 : GetLastError();
    }
    ~ServiceHandles() { close(); }
    void close() {
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
        service = manager = nullptr;
    }
    // Reads the status into the record; false with the error when it cannot be read.
    bool read(SERVICE_STATUS& status, DWORD& error) const {
        if (!service) {
            error = openError ? openError : ERROR_INVALID_HANDLE;
            return false;
        }
        if (QueryServiceStatus(service, &status)) return true;
        error = GetLastError();
        return false;
    }
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    DWORD openError = 0;
};

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string stateLine(const std::string& name, DWORD state) {
    return name + " service state = " + std::to_string(state) +
           " (1=STOPPED, 2=START PENDING, 3=STOP PENDING, 4=SERVICE_RUNNING)";
}

std::string giveUpLine(const std::string& name, int16_t wait) {
    return name + " Service has not stopped in " + std::to_string(wait) + " seconds.  ";
}

}  // namespace

void setPause(std::function<void()> sleeper) { pause() = std::move(sleeper); }

bool serviceExists(const std::string& name) {
    ServiceHandles handles(trimmed(name), SERVICE_QUERY_STATUS);
    return handles.service ||
           (handles.openError != ERROR_SERVICE_DOES_NOT_EXIST && handles.openError != ERROR_INVALID_NAME);
}

uint32_t serviceState(const std::string& name) {
    return runProcedure(kModule, "serviceState", uint32_t{0}, [&](Procedure& p, uint32_t& result) {
        p.step([&] {
            ServiceHandles handles(name, SERVICE_QUERY_STATUS);
            SERVICE_STATUS status{};
            DWORD error = 0;
            if (handles.read(status, error)) {
                result = status.dwCurrentState;
                return;
            }
            g_objLog().log("Error returned from QueryserviceState, error = " + std::to_string(error), LogError,
                           p.label());
        });
    });
}

bool serviceStop(const std::string& name, int16_t wait, bool askUser) {
    using modLocalize::myLoadString;
    return runProcedure(kModule, "serviceStop", false, [&](Procedure& p, bool& result) {
        // One pass per answer OK: new handles, the full wait again.
        auto askToStopByHand = [&](const std::string& text) {
            MsgAnswer answer = seams().messageBox->show(text + "\r\n" + myLoadString(1127), MsgButtons::OKCancel,
                                                        MsgIcon::Exclamation, myLoadString(1128) + name);
            if (answer == MsgAnswer::OK) return true;
            g_objLog().log(giveUpLine(name, wait), Warning, p.label());
            return false;
        };
        for (;;) {
            ServiceHandles handles(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
            SERVICE_STATUS status{};
            DWORD error = 0;
            if (!handles.read(status, error)) {
                g_objLog().log("Error returned from QueryServiceStatus, error = " + std::to_string(error), LogError,
                               p.label());
                return;
            }
            g_objLog().log(stateLine(name, status.dwCurrentState), Info, p.label());
            if (status.dwCurrentState == SERVICE_STOPPED) {
                result = true;
                return;
            }
            // A service already stopping takes no stop request: it is waited for.
            if (status.dwCurrentState != SERVICE_STOP_PENDING && !ControlService(handles.service, SERVICE_CONTROL_STOP, &status)) {
                error = GetLastError();
                g_objLog().log("Error returned from ControlService, error = " + std::to_string(error), LogError,
                               p.label());
                handles.close();
                if (error == ERROR_DEPENDENT_SERVICES_RUNNING && askUser &&
                    askToStopByHand(name + myLoadString(1129)))
                    continue;
                return;
            }
            for (int16_t polls = 0; status.dwCurrentState != SERVICE_STOPPED;) {
                if (++polls >= wait) break;
                pause()();
                handles.read(status, error);  // a failed read keeps the last state
            }
            if (status.dwCurrentState == SERVICE_STOPPED) {
                result = true;
                return;
            }
            handles.close();
            if (!askUser) {
                g_objLog().log(giveUpLine(name, wait), Warning, p.label());
                return;
            }
            if (!askToStopByHand(name + myLoadString(1125) + std::to_string(wait) + myLoadString(1126))) return;
        }
    });
}

int32_t serviceStart(const std::string& name, int16_t wait) {
    return runProcedure(kModule, "serviceStart", int32_t{0}, [&](Procedure& p, int32_t& result) {
        ServiceHandles handles(name, SERVICE_START | SERVICE_QUERY_STATUS);
        g_objLog().log(name + " to be started  (Allowing " + std::to_string(wait) + " seconds for service to start.)",
                       Info, p.label());
        SERVICE_STATUS status{};
        DWORD error = 0;
        auto readFailed = [&] {
            g_objLog().log("Error returned from QueryServiceStatus, error = " + std::to_string(error), LogError,
                           p.label());
            result = static_cast<int32_t>(handles.service ? error : ERROR_SERVICE_DOES_NOT_EXIST);
        };
        if (!handles.read(status, error)) {
            readFailed();
            return;
        }
        g_objLog().log(stateLine(name, status.dwCurrentState), Info, p.label());
        if (status.dwCurrentState == SERVICE_RUNNING) return;
        if (!StartServiceA(handles.service, 0, nullptr)) {
            result = static_cast<int32_t>(GetLastError());
            g_objLog().log("Error in call to StartService.  Error = " + std::to_string(result), LogError, p.label());
            return;
        }
        for (int16_t polls = 0;;) {
            if (!handles.read(status, error)) {
                readFailed();
                return;
            }
            if (status.dwCurrentState == SERVICE_RUNNING) return;
            if (status.dwCurrentState != SERVICE_START_PENDING) {
                g_objLog().log(name + " Service failed to start.  Use Services for further troubleshooting.", LogError,
                               p.label());
                result = static_cast<int32_t>(status.dwWin32ExitCode ? status.dwWin32ExitCode : kProcessAborted);
                return;
            }
            if (++polls >= wait) {
                g_objLog().log(name + " Service took longer then " + std::to_string(wait) +
                                   " seconds to start, if it started at all.",
                               Warning, p.label());
                result = ERROR_SERVICE_REQUEST_TIMEOUT;
                return;
            }
            pause()();
        }
    });
}

bool serviceDelete(const std::string& name) {
    return runProcedure(kModule, "serviceDelete", false, [&](Procedure& p, bool& result) {
        p.step([&] {
            ServiceHandles handles(name, DELETE);
            if (!handles.service)
                g_objLog().log("Error returned from OpenService, error = " + std::to_string(handles.openError),
                               LogError, p.label());
            else if (!DeleteService(handles.service))
                g_objLog().log("Error returned from DeleteService, error = " + std::to_string(GetLastError()), LogError,
                               p.label());
        });
        result = !serviceExists(name);
    });
}

}  // namespace mdlServices
