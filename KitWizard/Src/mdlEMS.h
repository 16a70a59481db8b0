// Check of the server's event monitoring service.
#pragma once

namespace mdlEMS {

// The service "FlEmsSvc" has a key that names a program.
bool detectEMS();

}  // namespace mdlEMS
