/*
 * Stores each service's SERVICE_STATUS_PROCESS, with the start time of its process, as a
 * fixed-size binary file tagged with a magic and a version. A writer fills a temporary file named
 * by its pid and thread, then renames it over the record. A reader treats a missing, short or
 * foreign file as a stopped service. effectiveStatus and currentStatus then check that the
 * recorded process is still the one that started, so a service whose process has gone reads
 * stopped.
 */
#include "status_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "service_files.h"
#include "win/base.h"
#include "win/files.h"

namespace win::svc {
namespace {

constexpr uint32_t kRecordMagic = 0x4F535652;  // "OSVR"
constexpr uint32_t kRecordVersion = 1;

// Read and written as the raw bytes of this struct, so a change of fields or their order needs a
// new kRecordVersion. Files of another version read as stopped.
struct RecordFile {
    uint32_t magic;
    uint32_t version;
    SERVICE_STATUS_PROCESS status;
    uint32_t reserved;
    uint64_t processStartTime;
};

// Loops until size bytes have arrived, retrying on EINTR. End of file or an error before then
// gives false, e.g. a record cut to 10 bytes.
bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

StatusRecord stoppedRecord(DWORD serviceType, DWORD win32ExitCode, DWORD serviceExitCode) {
    StatusRecord record;
    record.status.dwServiceType = serviceType;
    record.status.dwCurrentState = SERVICE_STOPPED;
    record.status.dwWin32ExitCode = win32ExitCode;
    record.status.dwServiceSpecificExitCode = serviceExitCode;
    return record;
}

// Only an open failure other than ENOENT gives nullopt. A missing file, a short read or a wrong
// magic or version gives a stopped record and sets no error.
std::optional<StatusRecord> loadStatusRecord(std::u16string_view serviceName, DWORD serviceType) {
    UniqueFd fd(::open(statusRecordPath(serviceName).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd && errno != ENOENT) {
        SetLastError(errorFromErrno(errno));
        return std::nullopt;
    }
    RecordFile file{};
    if (!fd || !readAll(fd.get(), &file, sizeof file) || file.magic != kRecordMagic ||
        file.version != kRecordVersion)
        return stoppedRecord(serviceType, ERROR_SUCCESS);
    StatusRecord record;
    record.status = file.status;
    record.processStartTime = file.processStartTime;
    return record;
}

bool storeStatusRecord(std::u16string_view serviceName, const StatusRecord& record) {
    RecordFile file{};
    file.magic = kRecordMagic;
    file.version = kRecordVersion;
    file.status = record.status;
    file.processStartTime = record.processStartTime;

    std::filesystem::path target = statusRecordPath(serviceName);
    std::ostringstream suffix;
    // The pid and thread id keep concurrent writers off one temporary file. The rename then
    // replaces the record in one step.
    suffix << ".tmp." << ::getpid() << '.' << std::this_thread::get_id();
    std::filesystem::path temporary = target;
    temporary += suffix.str();
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    bool written = writeAll(fd.get(), &file, sizeof file);
    fd.reset();
    // After a failed write or rename, the temporary file is removed and the old record stays.
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A start time of zero means no process was recorded, so it never counts as alive, whatever
// answers for the pid.
bool processAlive(pid_t pid, uint64_t startTime) {
    return startTime != 0 && processStartTime(pid) == startTime;
}

// A stopped record drops its pid. An active record whose process is gone becomes a new stopped
// record with ERROR_PROCESS_ABORTED and a service-specific code of zero.
SERVICE_STATUS_PROCESS effectiveStatus(const StatusRecord& record) {
    SERVICE_STATUS_PROCESS status = record.status;
    if (status.dwCurrentState == SERVICE_STOPPED) {
        status.dwProcessId = 0;
        return status;
    }
    if (processAlive(static_cast<pid_t>(status.dwProcessId), record.processStartTime)) return status;
    StatusRecord stopped = stoppedRecord(status.dwServiceType, ERROR_PROCESS_ABORTED);
    return stopped.status;
}

std::optional<SERVICE_STATUS_PROCESS> currentStatus(std::u16string_view serviceName, DWORD serviceType) {
    auto record = loadStatusRecord(serviceName, serviceType);
    if (!record) return std::nullopt;
    return effectiveStatus(*record);
}

// A built-in service has no record: it reads RUNNING with a process id of zero.
std::optional<SERVICE_STATUS_PROCESS> serviceStatus(const ServiceConfig& config) {
    if (!config.builtIn) return currentStatus(config.name, config.type);
    SERVICE_STATUS_PROCESS status{};
    status.dwServiceType = config.type;
    status.dwCurrentState = SERVICE_RUNNING;
    return status;
}

}  // namespace win::svc
