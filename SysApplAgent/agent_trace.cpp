#include "agent_trace.h"

#include <cstdarg>
#include <cstdio>

namespace sysappl {
namespace {

std::string Format(const char* format, va_list args) {
    char text[256];  // the agents' trace buffer
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

}  // namespace

EnterExitTrace::EnterExitTrace(const char* file, int line, const char* name) : file_(file), line_(line), name_(name) {
    snmpfw::TraceLine(snmpfw::kSysApplAgentVariant, SNMP_LOG_VERBOSE, file_, line_, "%s enter", name_);
}

EnterExitTrace::EnterExitTrace(const char* file, int line, const char* name, const char* signature, ...)
    : file_(file), line_(line), name_(name) {
    va_list args;
    va_start(args, signature);
    std::string text = Format(signature, args);
    va_end(args);
    snmpfw::TraceLine(snmpfw::kSysApplAgentVariant, SNMP_LOG_VERBOSE, file_, line_, "%s enter", text.c_str());
}

EnterExitTrace::~EnterExitTrace() {
    snmpfw::TraceLine(snmpfw::kSysApplAgentVariant, SNMP_LOG_VERBOSE, file_, line_, "%s exit", name_);
}

std::string TraceText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    return text;
}

}  // namespace sysappl
