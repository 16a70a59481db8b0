// SysApplAgent's installation: its registration with the SNMP service and the installed-applications tree
// it serves, rebuilt from "SysApplData.dat" beside the wizard.
#pragma once

#include <string>

#include "win/registry.h"

namespace mdlSysApplData {

constexpr const char* kInstalledAppsKey = "SOFTWARE\\Tolvex Systems, Inc.\\SnmpSysAppAgent\\Installed Apps";

// The server's version as "major.minor(build.revision)", found by processSysAppl.
extern std::string g_strQuentaVersion;

bool configureSysApplAgent();
bool removeSysApplAgent();

// Rebuilds the tree; false when the data file is missing or damaged (the tree is then left as it was) or
// no section of it is for this server's version.
bool processSysAppl();
// Deletes the key with everything below it; reports nothing.
void deleteRegistryTree(HKEY hive, const std::string& path);
// Fills the directory, date and version tables of the placeholders and g_strQuentaVersion.
void determineDirectories();
// The folder at or below `folder` that holds a file matching `name` (wildcards, any case): depth first,
// the first match wins (a link to a file counts as the file), folders that cannot be read and linked folders
// are passed over; "" when none.
std::string FindFile(const std::string& folder, const std::string& name);
// A time as the installed-applications tree writes dates: "MM-DD-YYYY HH:MM:SS", local time.
std::string installDateText(long long secondsSinceEpoch);

}  // namespace mdlSysApplData
