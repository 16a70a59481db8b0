// Checks of the SNMP service: whether it is installed, and whether it accepts easily guessed communities.
#pragma once

namespace mdlSNMP {

// The SNMP service's key exists and names a program.
bool detectSNMP();
// A community named "public" or "private" (any case, whole names) is configured.
bool detectEasyCommunities();

}  // namespace mdlSNMP
