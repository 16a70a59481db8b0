// Sends the agents' traps to the destinations under TrapConfiguration: as SNMPv1 traps, or converted to
// SNMPv2c notifications for destinations configured so.
#pragma once

#include <string>
#include <vector>

#include "extension_agent.h"
#include "host_config.h"

struct snmp_session;

namespace snmpsvc {

class TrapSender {
public:
    explicit TrapSender(const std::vector<TrapDestination>& destinations);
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
};

}  // namespace snmpsvc
