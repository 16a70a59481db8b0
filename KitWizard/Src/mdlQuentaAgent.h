// MsgAgent's registration with the SNMP service, and DataSvc's installation and removal: its files, the
// server's component registration, its event source and its service.
#pragma once

#include <string>

class QTextEdit;

namespace mdlQuentaAgent {

constexpr const char* kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\TolvexQuenta_DataSvc";

bool configureQuentaAgent();
bool removeQuentaAgent();
// Also copies the help page, its picture and Vorlog with its list, and starts Vorlog. True when DataSvc runs
// afterwards; false when it could not be stopped, its program did not arrive, or its start was refused or still
// pending when the wait was over.
bool configureDataSvc(QTextEdit* box);
// True when DataSvc is stopped (or absent) and nothing of its registration is left: its program unregisters it,
// and where that copy cannot run, the distribution's copy does, the service manager deletes a service still left
// and the keys of its COM server still left are deleted; what is left is named in the log. Its files, its event
// source and its empty trap store are removed.
bool removeDataSvc(QTextEdit* box);

}  // namespace mdlQuentaAgent
