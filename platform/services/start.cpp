// StartService: dependencies first (services, then groups), then the service's process, then the wait for it
// to connect.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "channel_protocol.h"
#include "dependents.h"
#include "fail.h"
#include "file_lock.h"
#include "launcher.h"
#include "sc_handles.h"
#include "service_config.h"
#include "service_files.h"
#include "status_record.h"
#include "win/files.h"
#include "win/process.h"
#include "win/services.h"
#include "win/text.h"

using namespace win::svc;

namespace {

constexpr DWORD kStartWaitHint = 2000;

DWORD startService(const ServiceConfig& config, const std::vector<std::u16string>& arguments,
                   std::vector<std::u16string>& starting);

// Waits while a dependency starts, as long as it keeps making progress within the connect time-out.
bool waitUntilRunning(const ServiceConfig& config) {
    using Clock = std::chrono::steady_clock;
    auto patience = std::chrono::milliseconds(serviceConnectTimeout());
    auto deadline = Clock::now() + patience;
    DWORD lastCheckPoint = 0;
    for (;;) {
        auto status = serviceStatus(config);
        if (!status) return false;
        if (status->dwCurrentState == SERVICE_RUNNING) return true;
        if (status->dwCurrentState != SERVICE_START_PENDING) return false;
        if (status->dwCheckPoint != lastCheckPoint) {
            lastCheckPoint = status->dwCheckPoint;
            deadline = Clock::now() + std::max(patience, std::chrono::milliseconds(status->dwWaitHint));
        }
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Starts a dependency that is stopped and waits while it starts: ERROR_SERVICE_DEPENDENCY_FAIL when it does not
// come to run, ERROR_CIRCULAR_DEPENDENCY when it is one of the services being started.
DWORD runDependency(const ServiceConfig& dependency, std::vector<std::u16string>& starting) {
    for (const auto& pending : starting)
        if (win::equalNoCase(pending, dependency.name)) return ERROR_CIRCULAR_DEPENDENCY;
    auto status = serviceStatus(dependency);
    if (!status) return GetLastError();
    if (status->dwCurrentState == SERVICE_STOPPED) {
        DWORD error = startService(dependency, {}, starting);
        if (error == ERROR_CIRCULAR_DEPENDENCY) return error;
        if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING) return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    return waitUntilRunning(dependency) ? ERROR_SUCCESS : ERROR_SERVICE_DEPENDENCY_FAIL;
}

// A group is met when one of its services runs after an attempt to start each of them.
DWORD runGroup(std::u16string_view group, std::vector<std::u16string>& starting) {
    DWORD result = ERROR_SERVICE_DEPENDENCY_FAIL;
    for (const ServiceConfig& member : groupMembers(group)) {
        DWORD error = runDependency(member, starting);
        if (error != ERROR_SUCCESS && error != ERROR_SERVICE_DEPENDENCY_FAIL) return error;
        if (error == ERROR_SUCCESS) result = ERROR_SUCCESS;
    }
    return result;
}

DWORD startDependencies(const ServiceConfig& config, std::vector<std::u16string>& starting) {
    for (const std::u16string& name : config.dependencies) {
        auto dependency = readServiceConfig(name);
        if (!dependency || dependency->markedForDelete) return ERROR_SERVICE_DEPENDENCY_DELETED;
        if (DWORD error = runDependency(*dependency, starting)) return error;
    }
    for (const std::u16string& group : config.groupDependencies)
        if (DWORD error = runGroup(group, starting)) return error;
    return ERROR_SUCCESS;
}

// The command line that runs the service: its ImagePath, or the driver host given a driver's file.
DWORD serviceCommandLine(const ServiceConfig& config, std::u16string& commandLine) {
    if (!(config.type & SERVICE_DRIVER)) {
        commandLine = config.imagePath;
        return ERROR_SUCCESS;
    }
    auto host = win::hostPath(win::kDriverHostProgram);
    std::error_code none;
    if (!host || !std::filesystem::exists(*host, none)) return ERROR_SERVICE_DISABLED;
    commandLine = win::joinCommandLine({win::kDriverHostProgram, config.imagePath});
    return ERROR_SUCCESS;
}

// Records a start that failed after the process was launched, unless someone else has started the
// service since.
void recordFailedStart(const ServiceConfig& config, const LaunchedProcess& process, DWORD error) {
    killServiceProcess(process.pid);
    FileLock lock = FileLock::acquire(stateLockPath(config.name), FileLock::Mode::Exclusive);
    auto record = loadStatusRecord(config.name, config.type);
    if (record && record->status.dwProcessId == static_cast<DWORD>(process.pid) &&
        record->processStartTime == process.startTime)
        storeStatusRecord(config.name, stoppedRecord(config.type, error));
}

// The process is recorded as start pending before it runs its program, and its start message waits in its
// channel: a caller that ends at any point leaves either no process or one the manager knows.
DWORD launchAndConnect(const ServiceConfig& config, const std::vector<std::u16string>& arguments) {
    std::u16string commandLine;
    if (DWORD error = serviceCommandLine(config, commandLine)) return error;

    FileLock lock = FileLock::acquire(stateLockPath(config.name), FileLock::Mode::Exclusive);
    auto current = currentStatus(config.name, config.type);
    if (!current) return GetLastError();
    if (current->dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    LaunchedProcess process;
    const std::vector<char> start = encodeStart(StartMessage{config.name, config.type, arguments});
    if (DWORD error =
            launchServiceProcess(commandLine, config.environment, outputLogPath(config.name), start, process)) {
        storeStatusRecord(config.name, stoppedRecord(config.type, error));
        return error;
    }
    StatusRecord record;
    record.status.dwServiceType = config.type;
    record.status.dwCurrentState = SERVICE_START_PENDING;
    record.status.dwWaitHint = kStartWaitHint;
    record.status.dwProcessId = static_cast<DWORD>(process.pid);
    record.processStartTime = process.startTime;
    storeStatusRecord(config.name, record);
    lock.release();

    if (DWORD error = releaseServiceProcess(process)) {
        recordFailedStart(config, process, error);
        return error;
    }
    bool connected = waitReadable(process.channel.get(), serviceConnectTimeout());
    if (connected) {
        auto reply = receiveMessage(process.channel.get());
        connected = reply && isConnected(*reply);
    }
    if (!connected) {
        recordFailedStart(config, process, ERROR_SERVICE_REQUEST_TIMEOUT);
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    return ERROR_SUCCESS;
}

// A driver's start is over when its DriverEntry has run: the host reports RUNNING, or STOPPED with the error.
DWORD driverStartResult(const ServiceConfig& config) {
    if (waitUntilRunning(config)) return ERROR_SUCCESS;
    auto status = serviceStatus(config);
    if (!status) return GetLastError();
    if (status->dwCurrentState == SERVICE_STOPPED && status->dwWin32ExitCode != NO_ERROR) return status->dwWin32ExitCode;
    return ERROR_SERVICE_REQUEST_TIMEOUT;
}

DWORD startService(const ServiceConfig& config, const std::vector<std::u16string>& arguments,
                   std::vector<std::u16string>& starting) {
    if (config.builtIn) return ERROR_SERVICE_ALREADY_RUNNING;
    if (config.markedForDelete) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (config.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    starting.push_back(config.name);
    DWORD error = startDependencies(config, starting);
    if (error == ERROR_SUCCESS) error = launchAndConnect(config, arguments);
    if (error == ERROR_SUCCESS && (config.type & SERVICE_DRIVER)) error = driverStartResult(config);
    starting.pop_back();
    return error;
}

}  // namespace

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
    auto object = lookupService(service, SERVICE_START);
    if (!object) return FALSE;
    if (argc > 0 && !argv) return fail(ERROR_INVALID_PARAMETER);
    std::vector<std::u16string> arguments;
    for (DWORD i = 0; i < argc; ++i) {
        if (!argv[i]) return fail(ERROR_INVALID_PARAMETER);
        arguments.emplace_back(argv[i]);
    }
    auto config = readServiceConfig(object->name);
    if (!config) return FALSE;
    std::vector<std::u16string> starting;
    if (DWORD error = startService(*config, arguments, starting)) return fail(error);
    return TRUE;
}
