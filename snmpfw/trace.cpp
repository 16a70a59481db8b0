/*
 * Configures and writes the SNMP framework's trace output. ReadTraceSettings takes output and
 * level from the KitSettings key under HKEY_LOCAL_MACHINE, keeping defaults for missing or zero
 * values; SnmpTraceConfig applies them through SnmpSvcSetLogType and SnmpSvcSetLogLevel and then
 * reports them. TraceLine formats each message into a 256-byte buffer and either hands it to
 * log4cxx under a logger named after the message's class, or adds an optional level prefix and a
 * src suffix and prints it with SnmpUtilDbgPrint. TraceError and TraceRefusal pass a text and code
 * to TraceLine; the label and OID traces share one "SnmpTrace" logger.
 */
#include "snmpfw/trace.h"

#include <log4cxx/logger.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "win/registry.h"

namespace snmpfw {
namespace {

// Size of the formatted message buffer and also the limit of a printed line, terminator included,
// so lines carry at most 255 characters.
constexpr size_t kTraceBufferBytes = 256;

// A REG_DWORD value; the fallback when it is missing, of another type, or 0.
DWORD ReadNonZeroDword(HKEY key, LPCWSTR name, DWORD fallback) {
    DWORD value = 0, type = 0, size = sizeof(value);
    LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // The size must be exactly four bytes as well; 0 counts as unset, which is why the "both 0"
    // case keeps output at 1 instead of setting 0.
    return (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value) && value != 0) ? value : fallback;
}

// The class name a framework message starts with ("CSnmpImpl::..."), used as MsgAgent's logger name.
std::string LoggerNameOf(std::string_view message) {
    // Takes the text before the first "::", so "CSnmpImpl::Query enter" gives "CSnmpImpl"; with no
    // "::" the name is "SnmpTrace".
    size_t end = message.find("::");
    return std::string(end == std::string_view::npos ? std::string_view("SnmpTrace") : message.substr(0, end));
}

void LogThroughLog4cxx(INT level, const std::string& message) {
    auto logger = log4cxx::Logger::getLogger(LoggerNameOf(message));
    // Levels up to SNMP_LOG_ERROR map to error, SNMP_LOG_WARNING to warn, SNMP_LOG_TRACE to debug,
    // and every other level to trace.
    if (level <= SNMP_LOG_ERROR)
        LOG4CXX_ERROR(logger, message);
    else if (level == SNMP_LOG_WARNING)
        LOG4CXX_WARN(logger, message);
    else if (level == SNMP_LOG_TRACE)
        LOG4CXX_DEBUG(logger, message);
    else
        LOG4CXX_TRACE(logger, message);
}

log4cxx::LoggerPtr SnmpTraceLogger() {
    // Looked up on the first call and reused by the label and OID traces.
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("SnmpTrace");
    return logger;
}

}  // namespace

TraceSettings ReadTraceSettings() {
    // Defaults are console output and the silent level, returned unchanged when the key cannot be
    // opened.
    TraceSettings settings{SNMP_OUTPUT_TO_CONSOLE, SNMP_LOG_SILENT};
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tolvex Systems, Inc.\\KitSettings", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return settings;
    settings.output = ReadNonZeroDword(key, u"SnmpLogOutput", settings.output);
    settings.level = ReadNonZeroDword(key, u"SnmpLogLevel", settings.level);
    RegCloseKey(key);
    return settings;
}

void SnmpTraceConfig(const AgentVariant& variant) {
    TraceSettings settings = ReadTraceSettings();
    SnmpSvcSetLogType(static_cast<INT>(settings.output));
    SnmpSvcSetLogLevel(static_cast<INT>(settings.level));
    std::string prefix = std::string(variant.agentName) + "::SnmpTraceConfig: Setting ";
    // A variant's own file and line, when it has them, are reported instead of this file's; the
    // level line uses line + 1.
    const char* file = variant.traceConfigFile ? variant.traceConfigFile : __FILE__;
    int line = variant.traceConfigFile ? variant.traceConfigLine : __LINE__;
    // Reported at error level, so these lines appear even when the level just set filters out
    // trace lines.
    TraceError(variant, file, line, prefix + "SnmpLogOutput to", settings.output);
    TraceError(variant, file, line + 1, prefix + "SnmpLogLevel to", settings.level);
}

void TraceLine(const AgentVariant& variant, INT level, const char* file, int line, const char* format, ...) {
    char message[kTraceBufferBytes];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the formatted text to 255 characters and always terminates it.
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);

    // log4cxx variants receive only the message, with no level prefix or src suffix.
    if (variant.trace == TraceSink::Log4cxx) {
        LogThroughLog4cxx(level, message);
        return;
    }
    std::string text;
    if (variant.trace == TraceSink::DebugOutputWithLevel) text.append("[").append(std::to_string(level)).append("] ");
    text.append(message).append(" src=[").append(file).append(" (").append(std::to_string(line)).append(")]\n");
    // The assembled line is cut again to 255 characters, and a cut line loses its newline.
    if (text.size() >= kTraceBufferBytes) text.resize(kTraceBufferBytes - 1);
    // Passed as the argument of "%s" so that percent signs in the text are not read as format.
    SnmpUtilDbgPrint(level, "%s", text.c_str());
}

void TraceError(const AgentVariant& variant, const char* file, int line, std::string_view text, DWORD code) {
    TraceLine(variant, SNMP_LOG_ERROR, file, line, "%.*s [hr=0x%08x]", static_cast<int>(text.size()), text.data(),
              code);
}

void TraceRefusal(const AgentVariant& variant, const char* file, int line, std::string_view text, DWORD code) {
    // Refusals are logged at trace level to log4cxx variants but as errors to every other sink.
    INT level = variant.trace == TraceSink::Log4cxx ? SNMP_LOG_TRACE : SNMP_LOG_ERROR;
    TraceLine(variant, level, file, line, "%.*s [hr=0x%08x]", static_cast<int>(text.size()), text.data(), code);
}

std::string FormatTraceLabel(std::string_view label) {
    char text[64];
    // %-40.40s pads or cuts to 40 characters; with ": " the result is 42 characters, within the
    // 64-byte buffer.
    std::snprintf(text, sizeof(text), "%-40.40s: ", std::string(label).c_str());
    return text;
}

void SnmpTraceLabel(std::string_view label) { LOG4CXX_DEBUG(SnmpTraceLogger(), FormatTraceLabel(label)); }

void SnmpTraceText(std::string_view text) {
    SnmpTraceLabel(text);
    // The text goes padded to the SnmpTrace logger and also unpadded to the debug print at trace
    // level.
    SnmpUtilDbgPrint(SNMP_LOG_TRACE, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void SnmpTraceOid(std::string_view label, AsnObjectIdentifier* oid) {
    LPSTR dotted = nullptr;
    // When the conversion fails nothing is logged; on success the string is freed with
    // SnmpUtilMemFree after use.
    if (!SnmpMgrOidToStr(oid, &dotted)) return;
    LOG4CXX_DEBUG(SnmpTraceLogger(), FormatTraceLabel(label) + dotted);
    SnmpUtilMemFree(dotted);
}

}  // namespace snmpfw
