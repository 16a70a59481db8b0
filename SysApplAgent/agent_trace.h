// The agent's trace lines through the framework ("[level] message src=[file (line)]").
#pragma once

#include "snmpfw/trace.h"

#define SA_TRACE(level, ...) SNMPFW_TRACE(::snmpfw::kSysApplAgentVariant, (level), __VA_ARGS__)
#define SA_ERROR(text, code) SNMPFW_TRACE_ERROR(::snmpfw::kSysApplAgentVariant, (text), static_cast<DWORD>(code))

constexpr DWORD SA_E_FAIL = 0x80004005;
