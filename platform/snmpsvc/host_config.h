// The SNMP service's settings under SYSTEM\CurrentControlSet\Services\SNMP\Parameters.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win/base.h"

namespace snmpsvc {

struct TrapDestination {
    std::string community;
    std::string address;  // host or host:port (port 162 when none)
    int version;          // 1, or 2 for SNMPv2c notifications
};

struct HostConfig {
    // Library paths of the extension agents, in the order of the ExtensionAgents values.
    std::vector<std::u16string> agentPaths;
    // Community name to rights (SNMP_ACCESS_READ_ONLY, SNMP_ACCESS_READ_WRITE, ...). None is built in.
    std::map<std::string, DWORD> communities;
    // Manager names or addresses allowed to query; empty: the loopback address only.
    std::vector<std::string> permittedManagers;
    std::vector<TrapDestination> trapDestinations;
    // Net-SNMP transport specification to listen on ("AgentAddress").
    std::string listenAddress = "udp:161";
};

HostConfig ReadHostConfig();

}  // namespace snmpsvc
