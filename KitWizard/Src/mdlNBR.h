// The discovery-protocol driver's installation (its interface library, its install script, its parameters
// and its service "NBR") and LinkAgent's registration with the SNMP service.
#pragma once

namespace mdlNBR {

constexpr const char* kParametersKey = "SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters";

bool configureNBRAgent();
bool removeNBRAgent();
// Stops a running driver, puts the interface library in place, runs the install script and starts the
// service "NBR"; true when the service runs afterwards.
bool installNBRDriver();
// Runs the uninstall script (the service goes with its parameters), then removes the interface library and
// the driver's event source; false, with both kept, when the service is still there.
bool removeNBRDriver();
// Writes the driver's "Platform", "Version", "DebugLevel" and "EventLog" for the server's version.
void setNBRPlatfrom();

}  // namespace mdlNBR
