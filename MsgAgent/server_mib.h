// The server MIB under the view 1.3.6.1.4.1.9.9.385.1: the server table (view.1.1.1), the port table
// (view.1.2.1) and the global group (view.2), all read-only.
#pragma once

#include <vector>

#include "datasvc_link.h"
#include "refresh_gate.h"
#include "snmpfw/snmp_impl.h"

namespace msgagent {

// The view and the trap enterprise, as the agent hands them out.
extern AsnObjectIdentifier gServerMibView;        // 1.3.6.1.4.1.9.9.385.1
extern AsnObjectIdentifier gServerMibEnterprise;  // 1.3.6.1.4.1.9.9.385.0

// What the MIB's data objects read.
struct ServerMibSources {
    TableSource& tables;
    GlobalDataSource& globals;
    Clock clock;
    const RequestCounter& requests;
};

// Declares the three entries with their data objects on the agent object, in walk order.
void InitSnmpImpl(snmpfw::CSnmpImpl* impl, const ServerMibSources& sources);

}  // namespace msgagent
