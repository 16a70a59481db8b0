// LinkAgent's view, its framework variant and the registration of its two MIB entries.
#pragma once

#include "snmpfw/agent_variant.h"
#include "snmpfw/snmp_impl.h"

namespace linkagent {

// 1.3.6.1.4.1.9.9.23.1
extern AsnObjectIdentifier gLinkMibView;

// The framework as LinkAgent has it: its trace line, 256-byte string reads, refused SETs answering badValue
// after the diagnostic profile is written.
const snmpfw::AgentVariant& LinkAgentVariant();

// Registers the interface table, then the global group, with their data and initialises both (table
// first); 1 when both initialised.
int InitSnmpImpl(snmpfw::CSnmpImpl* impl);

}  // namespace linkagent
