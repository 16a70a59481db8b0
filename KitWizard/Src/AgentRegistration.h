// Registration of an SNMP extension agent with the SNMP service: its "ExtensionAgents" value, its own key
// with "Pathname", and its library copied from the distribution folder into the kit's folder.
#pragma once

#include <string>

struct AgentSpec {
    const char* module;         // the module whose procedures these are, for the log
    const char* valueName;      // under ExtensionAgents
    const char* agentKey;       // below the base key
    const char* source;         // below the distribution folder
    const char* target;         // below the kit's folder
    const char* extraSource;    // a further file copied whatever happens to the library, or nullptr
    const char* extraTarget;
};

namespace AgentRegistration {

constexpr const char* kExtensionAgentsKey = "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

// True when the library is in the kit's folder afterwards.
bool configureAgent(const AgentSpec& agent, const char* procedure);
// Removes the "ExtensionAgents" value and the copied files (the SNMP service is stopped); always true.
bool removeAgent(const AgentSpec& agent, const char* procedure);

// Copies one file, with the "Copying <source> to <folder>" line; a target that is not there yet is no failure.
void copyWithLog(const std::string& source, const std::string& target, const std::string& label);

}  // namespace AgentRegistration
