// The wizard's start: run log, language, single instance, command line, server version gate, the
// paths every installer uses, then the silent uninstallation or the welcome page.
#pragma once

#include <string>

#include "win/base.h"

namespace modMain {

extern std::string g_strBaseKey;
extern std::string g_strOrvikBasePath;
extern std::string g_strOrvikDistPath;
extern std::string g_strOrvikBinPath;
extern std::string g_strDataSvcServiceName;
extern std::string g_strNBRParametersKey;
extern std::string g_strFormattedQuentaVersion;
extern bool g_bSilentUninstall;
extern bool g_bUseServerAccount;
extern HANDLE g_hSingleInstance;  // held while the wizard runs

void Main();
// Creates the folder level by level below its first part; true when it exists at the end.
bool makeOrvikBinDirectory(const std::string& path);
// Removes the kit's components; false when a step failed.
bool performUninstallation();

}  // namespace modMain
