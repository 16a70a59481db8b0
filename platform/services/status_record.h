// The run-time status of a service: a small record file that its writer replaces atomically (write a
// temporary file, rename it over the record), so that any number of processes read it at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "service_config.h"
#include "win/process.h"
#include "win/services.h"

namespace win::svc {

struct StatusRecord {
    SERVICE_STATUS_PROCESS status{};
    uint64_t processStartTime = 0;  // of status.dwProcessId, to tell a reused pid apart
};

// The stored record; a service that never ran reads stopped. nullopt with the last error set when the record
// cannot be opened (ERROR_ACCESS_DENIED for a folder or file the caller may not read).
std::optional<StatusRecord> loadStatusRecord(std::u16string_view serviceName, DWORD serviceType);
bool storeStatusRecord(std::u16string_view serviceName, const StatusRecord& record);

// The status as it stands: a record of an active service whose process has gone reads stopped, with
// ERROR_PROCESS_ABORTED when the service had not reported an exit code. nullopt as for loadStatusRecord.
std::optional<SERVICE_STATUS_PROCESS> currentStatus(std::u16string_view serviceName, DWORD serviceType);
SERVICE_STATUS_PROCESS effectiveStatus(const StatusRecord& record);
// The same for an entry; a built-in service always runs.
std::optional<SERVICE_STATUS_PROCESS> serviceStatus(const ServiceConfig& config);

// True while pid is the live process that started at startTime (a reused pid is another process).
bool processAlive(pid_t pid, uint64_t startTime);

StatusRecord stoppedRecord(DWORD serviceType, DWORD win32ExitCode, DWORD serviceExitCode = 0);

}  // namespace win::svc
