#include "datasvc_control.h"

#include <log4cxx/logger.h>

#include <string>

#include "method_trace.h"
#include "win/services.h"
#include "win/sync.h"

namespace msgagent {
namespace {

constexpr DWORD kPollMilliseconds = 250;

log4cxx::LoggerPtr Logger() { return log4cxx::Logger::getRootLogger(); }

class ScmServiceControl : public ServiceControl {
public:
    ScmServiceControl() {
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!manager_) {
            LOG4CXX_DEBUG(Logger(), "OpenSCManager failed.");
            return;
        }
        service_ = OpenServiceW(manager_, u"DataSvc", SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
        if (!service_) LOG4CXX_DEBUG(Logger(), "OpenService failed.");
    }
    ~ScmServiceControl() override {
        if (service_) CloseServiceHandle(service_);
        if (manager_) CloseServiceHandle(manager_);
    }
    bool Opened() const { return service_ != nullptr; }

    bool Query(DWORD* state) override {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service_, &status)) return false;
        *state = status.dwCurrentState;
        return true;
    }
    bool Start(DWORD* error) override { return Done(StartServiceW(service_, 0, nullptr), error); }
    bool Stop(DWORD* error) override {
        SERVICE_STATUS status{};
        return Done(ControlService(service_, SERVICE_CONTROL_STOP, &status), error);
    }

private:
    static bool Done(BOOL ok, DWORD* error) {
        if (!ok) *error = GetLastError();
        return ok;
    }
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

}  // namespace

int ControlDataSvc(ServiceControl& service, DataSvcAction action, int seconds,
                   const std::function<void(DWORD)>& sleep) {
    const bool start = action == DataSvcAction::Start;
    const DWORD goal = start ? SERVICE_RUNNING : SERVICE_STOPPED;
    const DWORD from = start ? SERVICE_STOPPED : SERVICE_RUNNING;  // the state a request is made in
    const DWORD raceError = start ? ERROR_SERVICE_ALREADY_RUNNING : ERROR_SERVICE_NOT_ACTIVE;
    const int polls = seconds * static_cast<int>(1000 / kPollMilliseconds);
    bool requested = false;
    bool moved = false;  // the service left `from` after the request
    for (int poll = 0;; ++poll) {
        DWORD state = 0;
        if (!service.Query(&state)) {
            LOG4CXX_DEBUG(Logger(), "QueryServiceStatus failed.");
            return 0;
        }
        if (state == goal) return 1;
        if (requested && state != from) moved = true;
        if (state == from && !requested) {
            DWORD error = 0;
            if (!(start ? service.Start(&error) : service.Stop(&error)) && error != raceError) {
                LOG4CXX_DEBUG(Logger(), std::string(start ? "StartService failed." : "ControlService failed."));
                return 0;
            }
            requested = true;
        } else if (state == from && moved) {
            break;  // the service went back: it failed to start (or stop)
        }
        if (poll >= polls) break;
        sleep(kPollMilliseconds);
    }
    LOG4CXX_DEBUG(Logger(), std::string(start ? "Service did not start." : "Service did not stop."));
    return 0;
}

int ControlDataSvc(DataSvcAction action, int seconds) {
    MethodTrace trace(Logger(), "controlDataSvc");
    ScmServiceControl service;
    if (!service.Opened()) return 0;
    return ControlDataSvc(service, action, seconds, [](DWORD milliseconds) { Sleep(milliseconds); });
}

}  // namespace msgagent
