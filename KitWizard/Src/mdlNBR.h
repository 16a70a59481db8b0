// The discovery-protocol driver's installation (its interface library, its install script, its parameters
// and its service "NBR") and LinkAgent's registration with the SNMP service.
#pragma once

namespace mdlNBR {

constexpr const char* kParametersKey = "SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters";

bool configureNBRAgent();
bool removeNBRAgent();
// True when the interface library is in place and the install script created the service "NBR".
bool installNBRDriver();
// Runs the uninstall script (the service goes with its parameters) and removes the interface library and
// the driver's event source; always true.
bool removeNBRDriver();
// Writes the driver's "Platform", "Version", "DebugLevel" and "EventLog" for the server's version.
void setNBRPlatfrom();

}  // namespace mdlNBR
