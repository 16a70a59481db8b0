// The framework's tracing: the trace settings from the kit settings and the trace line of each agent.
#pragma once

#include <string_view>

#include "snmpfw/agent_variant.h"
#include "win/snmp.h"

namespace snmpfw {

struct TraceSettings {
    DWORD output;  // SnmpSvcSetLogType value
    DWORD level;   // SnmpSvcSetLogLevel value
};

// HKLM "SOFTWARE\Tolvex Systems, Inc.\KitSettings" "SnmpLogOutput" and "SnmpLogLevel"; a missing key or
// value, or 0, leaves output 1 and level 0.
TraceSettings ReadTraceSettings();

// Reads the settings, applies them (output first, then level) and reports them at error level.
void SnmpTraceConfig(const AgentVariant& variant);

// One trace line of the agent at a level, cut to 255 characters as the agents' buffers are.
void TraceLine(const AgentVariant& variant, INT level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// "%s [hr=0x%08x]": a failure text with its code.
void TraceError(const AgentVariant& variant, const char* file, int line, std::string_view text, DWORD code);
// The same for a varbind the agent refuses as the manager asked it (no such name, a read-only column, the
// query's failure line): at error level in the agents that trace to the debug output, at debug level in
// MsgAgent's log, where every poll of a missing object would otherwise write an error line.
void TraceRefusal(const AgentVariant& variant, const char* file, int line, std::string_view text, DWORD code);

// MsgAgent's label tracing through the log4cxx logger "SnmpTrace".
std::string FormatTraceLabel(std::string_view label);  // "%-40.40s: "
void SnmpTraceLabel(std::string_view label);
void SnmpTraceText(std::string_view text);
void SnmpTraceOid(std::string_view label, AsnObjectIdentifier* oid);

}  // namespace snmpfw

#define SNMPFW_TRACE(variant, level, ...) ::snmpfw::TraceLine((variant), (level), __FILE__, __LINE__, __VA_ARGS__)
#define SNMPFW_TRACE_ERROR(variant, text, code) ::snmpfw::TraceError((variant), __FILE__, __LINE__, (text), (code))
#define SNMPFW_TRACE_REFUSAL(variant, text, code) \
    ::snmpfw::TraceRefusal((variant), __FILE__, __LINE__, (text), (code))
