#include "snmpfw/agent_variant.h"

namespace snmpfw {

const AgentVariant kSysApplAgentVariant{"SysApplAgent", TraceSink::DebugOutputWithLevel, true, 1024, 1024,
                                        SNMP_ERRORSTATUS_GENERR};
const AgentVariant kMsgAgentVariant{"MsgAgent", TraceSink::Log4cxx, false, 256, 1024, SNMP_ERRORSTATUS_GENERR};
const AgentVariant kLinkAgentVariant{"LinkAgent", TraceSink::DebugOutput, true, 256, 1024,
                                     SNMP_ERRORSTATUS_BADVALUE};

}  // namespace snmpfw
