// The SNMP service's debug output: a process-wide level and output, set by the agents at load.
#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "win/files.h"
#include "win/snmp.h"

namespace {

std::atomic<INT> logLevel{SNMP_LOG_SILENT};
std::atomic<INT> logType{SNMP_OUTPUT_TO_CONSOLE};
std::mutex logFileMutex;

void appendToLogFile(const std::string& line) {
    auto path = win::hostPath(u"C:\\WINDOWS\\system32\\snmpdbg.log");
    if (!path) return;
    std::lock_guard lock(logFileMutex);
    if (FILE* file = std::fopen(path->c_str(), "a")) {
        std::fputs(line.c_str(), file);
        std::fclose(file);
    }
}

}  // namespace

void SnmpSvcSetLogLevel(INT level) { logLevel = level; }

void SnmpSvcSetLogType(INT type) { logType = type; }

void SnmpUtilDbgPrint(INT level, LPCSTR format, ...) {
    if (level > logLevel || !format) return;
    va_list args;
    va_start(args, format);
    va_list sizing;
    va_copy(sizing, args);
    int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    std::string line;
    if (length > 0) {
        line.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, args);
        line.resize(static_cast<size_t>(length));
    }
    va_end(args);

    INT type = logType;
    if (type & SNMP_OUTPUT_TO_CONSOLE) std::fputs(line.c_str(), stderr);
    if (type & SNMP_OUTPUT_TO_LOGFILE) appendToLogFile(line);
    if (type & SNMP_OUTPUT_TO_DEBUGGER) syslog(LOG_DEBUG, "%s", line.c_str());
}
