// What differs between the agents built on the framework. Names are kept as UTF-8 whatever width the agent
// hands in (narrow or wide overloads), so they compare as exact strings in every agent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/snmp.h"

namespace snmpfw {

enum class TraceSink {
    DebugOutputWithLevel,  // SnmpUtilDbgPrint of "[level] message src=[file (line)]"
    DebugOutput,           // SnmpUtilDbgPrint of "message src=[file (line)]"
    Log4cxx,               // log4cxx loggers, and SnmpUtilDbgPrint at level 4 for the label texts
};

struct AgentVariant {
    const char* agentName;          // prefix of the agent's own trace texts
    TraceSink trace;
    bool readsTraceSettings;        // the agent object applies SnmpLogOutput/SnmpLogLevel when built
    size_t readBufferBytes;         // buffer a data object writes a string value into
    size_t writeBufferBytes;        // buffer a SET's octets are copied into (one byte kept for the NUL)
    AsnInteger32 refusedSetStatus;  // status of a SET the data object refuses
    const char* queryErrorText;     // traced when a varbind fails a request
    const char* endOfViewText;      // traced when a GETNEXT leaves the view; null: not traced
    // Called before a refused integer SET is answered (LinkAgent notes it in its diagnostic profile); null:
    // nothing. An agent that needs it builds its own description from its variant.
    void (*refusedIntegerSet)(int32_t value);
    // Only data objects that are collections list instances; any other lists none, with a trace.
    bool instancesFromCollectionsOnly = false;
    // The source file and first line that the settings report's two lines name (the second names the next
    // line); null: the framework's own.
    const char* traceConfigFile = nullptr;
    int traceConfigLine = 0;
};

extern const AgentVariant kSysApplAgentVariant;
extern const AgentVariant kMsgAgentVariant;
extern const AgentVariant kLinkAgentVariant;

}  // namespace snmpfw
