// The Net-SNMP handler that answers the requests under an extension agent's view through the agent.
#pragma once

#include "extension_agent.h"

namespace snmpsvc {

// GETNEXT steps asked of one agent for one varbind before the host gives up on that view.
constexpr int kMaxGetNextSteps = 64;

// Registers the agent's view; Net-SNMP then hands every GET, GETNEXT (GETBULK as GETNEXTs) and SET under it to
// the agent, one request at a time. False when the view could not be registered.
bool RegisterAgentView(ExtensionAgent& agent);

}  // namespace snmpsvc
