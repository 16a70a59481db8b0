#include "modCallExternalApp.h"

#include <algorithm>
#include <thread>

#include "win/files.h"
#include "win/process.h"
#include "win/services.h"
#include "win/sync.h"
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

// Runs the command with its output on the null device; false when it was still running at the deadline
// (it is then left to end on its own).
bool runUntil(const std::vector<std::string>& arguments, std::chrono::steady_clock::time_point deadline) {
    std::vector<std::u16string> wide;
    for (const auto& argument : arguments) wide.push_back(win::toUtf16(argument));
    std::u16string commandLine = win::joinCommandLine(wide);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // null handles: the null device
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return true;  // nothing runs: the service's state tells
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::max<int64_t>(left.count(), 0)));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return waited == WAIT_OBJECT_0;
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
    if (!runUntil(netCommand(command), deadline)) return snmpServiceState() == wantedState;
    for (;;) {
        DWORD state = snmpServiceState();
        if (state == wantedState) return true;
        bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        if (!pending || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace modCallExternalApp
