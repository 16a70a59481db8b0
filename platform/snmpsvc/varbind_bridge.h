// Conversions between Net-SNMP's variables and the extension agents' varbinds.
#pragma once

#include <optional>
#include <vector>

// Before Net-SNMP's headers, whose ASN_* macros would otherwise rewrite the declarations of the same names.
#include "win/snmp.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

namespace snmpsvc {

// Net-SNMP sub-ids are unsigned long; valid names carry only 32-bit ones. nullopt for anything larger.
std::optional<std::vector<UINT>> ToAgentName(const oid* name, size_t length);
std::vector<oid> ToNetSnmpName(const std::vector<UINT>& name);
std::vector<UINT> ToIds(const AsnObjectIdentifier& name);

// Whether the variable's value fits the agents' form: false for an INTEGER outside Integer32, which Net-SNMP
// hands over in a long. Its parser keeps Counter32, Gauge32, TimeTicks and Unsigned32 within 32 bits.
bool ValueFitsAgents(const netsnmp_variable_list& variable);

// A varbind of the given name, with the variable's value when withValue. False when the name or the value
// cannot be carried.
bool ToAgentVarBind(const netsnmp_variable_list& variable, bool withValue, SnmpVarBind& varbind);
// Sets the variable's value from the agent's; false (the variable untouched) for a value Net-SNMP cannot carry.
bool SetNetSnmpValue(netsnmp_variable_list& variable, const AsnAny& value);

// A list of `count` empty varbinds owned by the host, freed with its contents.
class OwnedVarBindList {
public:
    explicit OwnedVarBindList(size_t count);
    ~OwnedVarBindList() { SnmpUtilVarBindListFree(&list_); }
    OwnedVarBindList(const OwnedVarBindList&) = delete;
    OwnedVarBindList& operator=(const OwnedVarBindList&) = delete;

    SnmpVarBindList* get() { return &list_; }
    SnmpVarBind& operator[](size_t index) { return list_.list[index]; }

private:
    SnmpVarBindList list_{};
};

}  // namespace snmpsvc
