#include "quenta/standin.h"

#include <thread>

#include "quenta/install.h"
#include "quenta/state.h"
#include "win/services.h"
#include "win/text.h"

namespace quenta::testing {

namespace {

template <class F>
bool withService(DWORD access, F action) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    SC_HANDLE service = OpenServiceW(manager, u"KdFlMgr", access);
    bool done = service && action(service);
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return done;
}

}  // namespace

StandIn::StandIn() {
    installed_ = install(u"Z:" + win::toUtf16(ORVIK_QUENTA_KDFLMGR), u"Z:" + win::toUtf16(ORVIK_QUENTA_RESLOADER));
}

StandIn::~StandIn() {
    stop();
    uninstall();
}

bool StandIn::start() {
    if (serviceState() == SERVICE_RUNNING) return true;
    withService(SERVICE_START, [](SC_HANDLE service) { return StartServiceW(service, 0, nullptr) != FALSE; });
    return waitForState(SERVICE_RUNNING);
}

bool StandIn::stop() {
    DWORD state = serviceState();
    // A state of 0 means the status could not be read, and stop treats that as nothing to stop.
    if (state == SERVICE_STOPPED || state == 0) return true;
    withService(SERVICE_STOP, [](SC_HANDLE service) {
        SERVICE_STATUS status{};
        return ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
    });
    return waitForState(SERVICE_STOPPED);
}

DWORD StandIn::serviceState() const {
    DWORD state = 0;
    withService(SERVICE_QUERY_STATUS, [&](SC_HANDLE service) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status)) return false;
        state = status.dwCurrentState;
        return true;
    });
    return state;
}

bool StandIn::waitForState(DWORD state, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (serviceState() != state) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void StandIn::setState(std::string_view text) { writeState(text); }

}  // namespace quenta::testing
