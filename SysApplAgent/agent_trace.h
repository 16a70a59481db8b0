// The agent's trace lines through the framework ("[level] message src=[file (line)]"). A line names the source
// file __FILE__, or SA_SOURCE_FILE where a file defines it before its includes; the _IN forms name a source of
// their own. The table providers name the source files that the system's own traces carry (below).
#pragma once

#include <string>

#include "snmpfw/trace.h"

#ifndef SA_SOURCE_FILE
#define SA_SOURCE_FILE __FILE__
#endif

#define SA_TRACE(level, ...) SA_TRACE_IN(SA_SOURCE_FILE, (level), __VA_ARGS__)
#define SA_ERROR(text, code) SA_ERROR_IN(SA_SOURCE_FILE, (text), (code))
#define SA_TRACE_IN(source, level, ...) \
    ::snmpfw::TraceLine(::snmpfw::kSysApplAgentVariant, (level), (source), __LINE__, __VA_ARGS__)
#define SA_ERROR_IN(source, text, code) \
    ::snmpfw::TraceError(::snmpfw::kSysApplAgentVariant, (source), __LINE__, (text), static_cast<DWORD>(code))
// "<signature> enter" now and "<name> exit" when the scope ends, both at level 5. The signature is a format
// for the arguments that follow; without one the name stands for it.
#define SA_ENTER_EXIT(name, ...) SA_ENTER_EXIT_IN(SA_SOURCE_FILE, (name) __VA_OPT__(, ) __VA_ARGS__)
#define SA_ENTER_EXIT_IN(source, name, ...) \
    ::sysappl::EnterExitTrace enterExitTrace((source), __LINE__, (name) __VA_OPT__(, ) __VA_ARGS__)

constexpr DWORD SA_E_FAIL = 0x80004005;

namespace sysappl {

// The source files of the five providers, by table.
inline constexpr const char kInstallPkgSource[] = "SnmpSysAppData";
inline constexpr const char kInstallElmSource[] = "SnmpSysAppElm";
inline constexpr const char kRunSource[] = "SnmpSysAppRun";
inline constexpr const char kElmRunSource[] = "SnmpSysAppElmRun";
inline constexpr const char kMapSource[] = "SnmpSysAppMap";

class EnterExitTrace {
public:
    EnterExitTrace(const char* file, int line, const char* name);
    EnterExitTrace(const char* file, int line, const char* name, const char* signature, ...)
        __attribute__((format(printf, 5, 6)));
    ~EnterExitTrace();
    EnterExitTrace(const EnterExitTrace&) = delete;
    EnterExitTrace& operator=(const EnterExitTrace&) = delete;

private:
    const char* file_;
    int line_;
    const char* name_;
};

// A failure text with its values filled in, for SA_ERROR.
std::string TraceText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sysappl
