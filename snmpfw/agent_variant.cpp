/*
 * Fills one AgentVariant per agent by position, so each value must follow the struct's field
 * order, and the three fields left out keep their defaults.
 */
#include "snmpfw/agent_variant.h"

namespace snmpfw {

// SysApplAgent traces with the level prefix and reads its trace settings; its 1024-byte write
// buffer holds up to 1023 SET octets, since one byte is kept for the NUL.
const AgentVariant kSysApplAgentVariant{"SysApplAgent",
                                        TraceSink::DebugOutputWithLevel,
                                        true,
                                        1024,
                                        1024,
                                        SNMP_ERRORSTATUS_GENERR,
                                        "SysApplAgent::SnmpExtensionQuery: an error was indicated!",
                                        nullptr,
                                        nullptr};
// MsgAgent is the only one of the three that traces leaving the view and the only one that does
// not read trace settings, and it reads strings into 256 bytes.
const AgentVariant kMsgAgentVariant{"MsgAgent",
                                    TraceSink::Log4cxx,
                                    false,
                                    256,
                                    1024,
                                    SNMP_ERRORSTATUS_GENERR,
                                    "  Error encountered.",
                                    "  No more objects in this MIB.",
                                    nullptr};
// LinkAgent answers a refused SET with badValue, where the other two answer genErr.
const AgentVariant kLinkAgentVariant{"LinkAgent",
                                     TraceSink::DebugOutput,
                                     true,
                                     256,
                                     1024,
                                     SNMP_ERRORSTATUS_BADVALUE,
                                     "LinkAgent::SnmpExtensionQuery: an error was indicated!",
                                     nullptr,
                                     nullptr};

}  // namespace snmpfw
