// snmp.exe under the service manager: the service "SNMP".
#pragma once

namespace snmpsvc {

// Connects to the service manager and runs the service until it is stopped. False with the error of
// StartServiceCtrlDispatcherW (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the manager did not start us).
bool RunAsService();

}  // namespace snmpsvc
