// Sends the agents' traps to the destinations under TrapConfiguration: as SNMPv1 traps, or converted to
// SNMPv2c notifications for destinations configured so.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "extension_agent.h"
#include "host_config.h"

struct snmp_session;

namespace snmpsvc {

class TrapSender {
public:
    // agentAddress: the agent-addr of the SNMPv1 traps, in network byte order.
    TrapSender(const std::vector<TrapDestination>& destinations, in_addr_t agentAddress);
    ~TrapSender();
    TrapSender(const TrapSender&) = delete;
    TrapSender& operator=(const TrapSender&) = delete;

    void Send(const AgentTrap& trap);

private:
    struct Sink {
        snmp_session* session;
        int version;
        std::string address;
    };
    std::vector<Sink> sinks_;
    in_addr_t agentAddress_;
};

}  // namespace snmpsvc
