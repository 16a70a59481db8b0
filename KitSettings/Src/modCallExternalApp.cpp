#include "modCallExternalApp.h"

#include <thread>

#include "win/files.h"
#include "win/services.h"
#include "win/text.h"

namespace modCallExternalApp {

namespace {

constexpr char16_t kSnmpService[] = u"snmp";
constexpr auto kPoll = std::chrono::milliseconds(100);

std::string systemDirectory() {
    WCHAR folder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? win::toUtf8(folder) : std::string();
}

// The service's state, 0 when it cannot be asked.
DWORD snmpServiceState() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return 0;
    SERVICE_STATUS status{};
    SC_HANDLE service = OpenServiceW(manager, kSnmpService, SERVICE_QUERY_STATUS);
    if (service && !QueryServiceStatus(service, &status)) status.dwCurrentState = 0;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status.dwCurrentState;
}

}  // namespace

std::vector<std::string> netCommand(const char* command) {
    return {systemDirectory() + "\\net.exe", command, win::toUtf8(kSnmpService)};
}

bool NetSnmpService::stop() { return control("stop", SERVICE_STOPPED); }

bool NetSnmpService::start() { return control("start", SERVICE_RUNNING); }

bool NetSnmpService::control(const char* command, DWORD wantedState) {
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    // The tool waits for the service itself; its exit code does not matter (stopping a stopped service
    // fails there but leaves the state wanted here).
    launcher_.runCaptured(netCommand(command));
    for (;;) {
        DWORD state = snmpServiceState();
        if (state == wantedState) return true;
        bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        if (!pending || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace modCallExternalApp
