// The wizard's start: run log, language, single instance, command line, server version gate, the
// paths every installer uses, then the silent uninstallation, the silent configuration or the welcome page.
#pragma once

#include <string>
#include <vector>

#include "win/base.h"

class QTextEdit;

namespace modMain {

extern std::string g_strBaseKey;
extern std::string g_strOrvikBasePath;
extern std::string g_strOrvikDistPath;
extern std::string g_strOrvikBinPath;
extern std::string g_strDataSvcServiceName;
extern std::string g_strNBRParametersKey;
extern std::string g_strFormattedQuentaVersion;
extern bool g_bSilentUninstall;
extern bool g_bSilentConfigure;  // "-silentconfigure": the configuration without pages ("-nbr": with the driver)
extern bool g_bUseServerAccount;
extern HANDLE g_hSingleInstance;  // held while the wizard runs
extern std::vector<std::string> g_colConfiguredComponents;  // display names, filled by the configuration
extern bool g_bRebootRequired;

void Main();
// True when the command line asks for a run without pages ("silentuninstall" or "silentconfigure"), from the
// program's start on: before Main has read the switches too.
bool silentRun();
// Creates the folder level by level below its first part; true when it exists at the end.
bool makeOrvikBinDirectory(const std::string& path);
// Installs and configures the kit's components, reporting to the status box (none: log only); false when the
// SNMP service cannot be stopped or the data service cannot be configured.
bool performConfiguration(QTextEdit* box, bool nbrOption);
// Removes the kit's components; false when the SNMP service cannot be stopped.
bool performUninstallation(QTextEdit* box = nullptr);
// Deletes the three agents' registry trees (and the kit's base key when nothing else is left in it).
void RemoveSysApplDataFromRegistry();

}  // namespace modMain
