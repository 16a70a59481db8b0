#include "mdlNBR.h"

#include <string>

#include "AgentRegistration.h"
#include "FileSystemObject.h"
#include "KitError.h"
#include "Procedure.h"
#include "RegistryAPI.h"
#include "Seams.h"
#include "classLog.h"
#include "mdlServices.h"
#include "mdlSysApplData.h"
#include "mdlUtilities.h"
#include "modLocalize.h"
#include "modMain.h"
#include "win/services.h"

namespace mdlNBR {

using namespace modMain;

namespace {

constexpr const char* kModule = "mdlNBR";
constexpr const char* kInterfaceLibrary = "NBRIntf.dll";
constexpr const char* kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\nbr";
constexpr AgentSpec kAgent{kModule, "NBR", "SnmpNBRAgent", "\\NBR\\LinkAgent.dll", "\\LinkAgent.dll", nullptr, nullptr};

constexpr const char* kService = "NBR";

std::string driverFolder() { return g_strOrvikDistPath + "\\NBR"; }

// False when the driver's service runs and does not stop, or when its state cannot be read (logged).
bool stopDriver() {
    if (!mdlServices::serviceExists(kService)) return true;
    const uint32_t state = mdlServices::serviceState(kService);
    if (state == SERVICE_STOPPED) return true;
    return state != 0 && mdlServices::serviceStop(kService, 10, false);
}

// The driver's install or uninstall script, run with its own folder as the one argument.
CapturedRun runScript(const char* script) {
    return mdlUtilities::ExecuteApp({driverFolder() + "\\" + script, driverFolder()});
}

// One REG_MULTI_SZ of a single string: the string, its terminator and the list's.
void setMultiString(const char* name, const std::string& text) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        throw KitError(RegistryAPI::kRegistryError, std::string("Unable to open the registry key ") + kParametersKey);
    std::string data = text + '\0' + '\0';
    LONG status = RegSetValueExA(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) throw KitError(RegistryAPI::kRegistryError, std::string("Unable to write ") + name);
}

}  // namespace

bool configureNBRAgent() { return AgentRegistration::configureAgent(kAgent, "configureNBRAgent"); }
bool removeNBRAgent() { return AgentRegistration::removeAgent(kAgent, "removeNBRAgent"); }

void setNBRPlatfrom() {
    runProcedure(kModule, "setNBRPlatfrom", [&](Procedure& p) {
        const std::string& version = mdlSysApplData::g_strQuentaVersion;
        p.step([&] { setMultiString("Platform", "Tolvex Quenta " + version); });
        p.step([&] { setMultiString("Version", "NBR v1.0, Tolvex Quenta " + version); });
        p.step([&] { RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kParametersKey, "DebugLevel", RegistryAPI::kLong, 0); });
        p.step([&] { RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kParametersKey, "EventLog", RegistryAPI::kLong, 1); });
    });
}

bool installNBRDriver() {
    using modLocalize::myLoadString;
    return runProcedure(kModule, "installNBRDriver", false, [&](Procedure& p, bool& result) {
        std::string systemFolder;
        p.step([&] { systemFolder = fso::systemFolder(); });
        const std::string target = systemFolder + "\\" + kInterfaceLibrary;
        p.step([&] { AgentRegistration::copyWithLog(driverFolder() + "\\" + kInterfaceLibrary, target, p.label()); });
        if (!fso::fileExists(target)) {
            g_objLog().log(target + " doesn't exist after copy operation.  Check the permissions on " + systemFolder + ".",
                           LogError, p.label());
            return;
        }
        // A running driver is stopped first, so that the driver started below is the one just installed.
        bool stopped = true;
        p.step([&] { stopped = stopDriver(); });
        if (!stopped) {
            g_objLog().log("The NBR service could not be stopped: its driver is not replaced.", LogError, p.label());
            return;
        }
        p.step([&] { g_objLog().log(runScript("NBRInstall.bat").output, VerInfo, p.label()); });
        p.step([&] { g_objLog().dumpFileContents(driverFolder() + "\\NBRInstall.log"); });
        if (!mdlServices::serviceExists(kService)) {
            g_objLog().log("NBRInstall.bat did not create the service NBR.", LogError, p.label());
            return;
        }
        p.step([&] { setNBRPlatfrom(); });
        // The driver counts as configured only when its service runs.
        p.step([&] {
            g_objLog().log("Starting NBR Service...", Info, p.label());
            int32_t started = mdlServices::serviceStart(kService, 10);
            if (started == ERROR_SERVICE_REQUEST_TIMEOUT)
                seams().messageBox->show(myLoadString(1048), MsgButtons::OK, MsgIcon::Exclamation, myLoadString(1079));
            else if (started != 0)
                g_objLog().log("Error in call to StartService.  Error = " + std::to_string(started), LogError, p.label());
            result = started == 0;
        });
        g_bRebootRequired = false;
    });
}

bool removeNBRDriver() {
    return runProcedure(kModule, "removeNBRDriver", false, [&](Procedure& p, bool& result) {
        p.step([&] { runScript("NBRUninstall.bat"); });
        p.step([&] { g_objLog().dumpFileContents(driverFolder() + "\\NBRUninstall.log"); });
        if (mdlServices::serviceExists(kService)) {
            g_objLog().log("NBRUninstall.bat did not remove the service NBR.", LogError, p.label());
            return;
        }
        // The service goes with its key and parameters; the interface library and the event source the driver
        // registered when it ran are what else the installation left.
        p.step([&] { fso::deleteFile(fso::systemFolder() + "\\" + kInterfaceLibrary); });
        p.step([&] { mdlSysApplData::deleteRegistryTree(HKEY_LOCAL_MACHINE, kEventSourceKey); });
        result = true;
    });
}

}  // namespace mdlNBR
