#include "mdlQuentaAgent.h"

#include "AgentRegistration.h"
#include "ComServerKeys.h"
#include "FileSystemObject.h"
#include "Procedure.h"
#include "RTBHelpers.h"
#include "RegistryAPI.h"
#include "Seams.h"
#include "classLog.h"
#include "mdlServices.h"
#include "mdlSysApplData.h"
#include "mdlUtilities.h"
#include "modLocalize.h"
#include "modMain.h"
#include "vorlog_starter.h"

namespace mdlQuentaAgent {

using namespace modMain;
using modLocalize::myLoadString;

namespace {

constexpr const char* kModule = "mdlQuentaAgent";
constexpr AgentSpec kAgent{kModule, "TolvexQuenta", "SnmpQuentaAgent", "\\Quenta\\MsgAgent.dll", "\\MsgAgent.dll",
                           "\\Quenta\\MsgAgent.cfg", "\\MsgAgent.cfg"};
constexpr const char* kMessageLibrary = "TolvexQuenta_DataSvc.DLL";
// The files that DataSvc's installation places in the kit's folder, in order; DataSvc.exe must arrive.
const char* const kFilesBeforeProgram[] = {"OrvikASHelp.htm", "orvikadvanced.jpg", "KitSettings.exe", "vorlog.ini",
                                           "Vorlog.exe"};
constexpr const char* kDiagnostics = "Vorlog.exe";
constexpr const char* kProgram = "DataSvc.exe";
constexpr const char* kConfiguration = "DataSvc.cfg";
// DataSvc's COM server: the application id under which it registers, and its program.
constexpr ComServerKeys::Server kComServer{"{BA2335F8-40AC-47B0-891B-5808E77591D7}", kProgram};

void statusLine(QTextEdit* box, int text, long colour) {
    std::string line = myLoadString(text) + "\r\n";
    RTBHelpers::appendColoredText(box, line, colour);
}

// Copies a file of the distribution's "Quenta" folder into the kit's folder; a failure is the step's.
void copyToKit(Procedure& p, const std::string& name) {
    p.step([&] {
        AgentRegistration::copyWithLog(g_strOrvikDistPath + "\\Quenta\\" + name, g_strOrvikBinPath + "\\" + name, p.label());
    });
}

// Runs a program with its output logged; what it prints is not examined.
CapturedRun runLogged(const std::vector<std::string>& arguments, const std::string& label) {
    const std::string commandLine = commandLineOf(arguments);
    g_objLog().log(commandLine, Info, label);
    CapturedRun run = mdlUtilities::ExecuteApp(arguments);
    g_objLog().log("Output from " + commandLine, VerInfo, label);
    g_objLog().log(run.output, VerInfo, label);
    return run;
}

// The program could not be started because it is not there (nor, perhaps, its folder).
bool programMissing(const CapturedRun& run) {
    return !run.started && !run.pipeFailed && (run.error == ERROR_FILE_NOT_FOUND || run.error == ERROR_PATH_NOT_FOUND);
}

// Runs DataSvc's unregistration from this copy of its program. A copy that is gone has nothing of its own to undo:
// its start's failure is no failure of the run.
void unregisterWith(const std::string& program, const std::string& label) {
    if (programMissing(runLogged({program, "-UnregServer"}, label))) g_objLog().excuseErrorLine();
}

// The keys of DataSvc's COM server, each named in full.
std::string comServerText(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) text += (text.empty() ? "" : ", ") + std::string("HKEY_CLASSES_ROOT\\") + key;
    return text;
}

// What of DataSvc's registration is left: its service and these keys of its COM server; empty when nothing is.
std::string registrationLeft(const std::vector<std::string>& comKeys) {
    std::string left;
    if (mdlServices::serviceExists(g_strDataSvcServiceName)) left = "the service " + g_strDataSvcServiceName;
    if (!comKeys.empty()) left += (left.empty() ? "" : " and ") + ("its COM server under " + comServerText(comKeys));
    return left;
}

// Waits until DataSvc is stopped or absent. A service whose state cannot be read (logged), or that the person
// will not stop by hand (Cancel, or no person in a silent run), ends it with false.
bool stopDataSvc(QTextEdit* box) {
    for (;;) {
        if (!mdlServices::serviceExists(g_strDataSvcServiceName)) return true;
        uint32_t state = mdlServices::serviceState(g_strDataSvcServiceName);
        if (state == 1) return true;
        if (state == 0) return false;
        statusLine(box, 1050, RTBHelpers::kBlue);
        if (mdlServices::serviceStop(g_strDataSvcServiceName, 10, true)) return true;
        statusLine(box, 1051, RTBHelpers::kRed);
        if (seams().messageBox->show(myLoadString(1051) + "\r\n\r\n" + myLoadString(1052), MsgButtons::OKCancel,
                                     MsgIcon::Exclamation, myLoadString(1053)) != MsgAnswer::OK)
            return false;
    }
}

std::string withoutTrailingBackslash(std::string path) {
    while (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
}

}  // namespace

bool configureQuentaAgent() { return AgentRegistration::configureAgent(kAgent, "configureQuentaAgent"); }
bool removeQuentaAgent() { return AgentRegistration::removeAgent(kAgent, "removeQuentaAgent"); }

bool configureDataSvc(QTextEdit* box) {
    return runProcedure(kModule, "configureDataSvc", false, [&](Procedure& p, bool& result) {
        bool stopped = false;
        p.step([&] { stopped = stopDataSvc(box); });
        if (!stopped) return;
        for (const char* name : kFilesBeforeProgram) copyToKit(p, name);
        // The diagnostic snapshot runs on by itself and is taken once the wizard has ended: the wizard names
        // itself, so that Vorlog waits for it even when another process has adopted Vorlog meanwhile.
        p.step([&] {
            mdlUtilities::openFile({g_strOrvikBinPath + "\\" + kDiagnostics, "-waitforparent"},
                                   {starterEnvironmentEntry(thisProcessAsStarter())});
        });
        const std::string program = g_strOrvikBinPath + "\\" + kProgram;
        copyToKit(p, kProgram);
        if (!fso::fileExists(program)) {
            g_objLog().log(program + " doesn't exist after copy operation.  Check the permissions on " + g_strOrvikBinPath + ".",
                           LogError, p.label());
            return;
        }
        copyToKit(p, kConfiguration);
        p.step([&] {
            const std::string rgs = g_strOrvikDistPath + "\\Quenta\\RGS";
            runLogged({rgs + "\\RegisterSet.exe", rgs, withoutTrailingBackslash(mdlUtilities::getServerRootPath())}, p.label());
        });
        copyToKit(p, kMessageLibrary);
        p.step([&] {
            if (!RegistryAPI::RegKeyExists(HKEY_LOCAL_MACHINE, kEventSourceKey))
                RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, kEventSourceKey);
        });
        const std::string messageFile = g_strOrvikBinPath + "\\" + kMessageLibrary;
        p.step([&] { RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kEventSourceKey, "EventMessageFile", RegistryAPI::kText, messageFile); });
        p.step([&] { RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kEventSourceKey, "CategoryMessageFile", RegistryAPI::kText, messageFile); });
        p.step([&] { RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kEventSourceKey, "TypesSupported", RegistryAPI::kLong, 7); });
        p.step([&] { RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, kEventSourceKey, "CategoryCount", RegistryAPI::kLong, 10); });
        p.step([&] { runLogged({program, "-service"}, p.label()); });
        p.step([&] {
            g_objLog().log("Starting DataSvc...", Info, p.label());
            // The service counts as configured only when it runs; one still starting is not.
            int32_t started = mdlServices::serviceStart(g_strDataSvcServiceName, 40);
            if (started == ERROR_SERVICE_REQUEST_TIMEOUT)
                seams().messageBox->show(myLoadString(1059), MsgButtons::OK, MsgIcon::Exclamation, myLoadString(1049));
            else if (started != 0)
                g_objLog().log("Error in call to StartService.  Error = " + std::to_string(started), LogError, p.label());
            result = started == 0;
        });
    });
}

bool removeDataSvc(QTextEdit* box) {
    return runProcedure(kModule, "removeDataSvc", false, [&](Procedure& p, bool& result) {
        bool stopped = false;
        p.step([&] { stopped = stopDataSvc(box); });
        if (!stopped) return;
        p.step([&] { unregisterWith(g_strOrvikBinPath + "\\" + kProgram, p.label()); });
        // What a program that could not run left registered: the distribution's copy of it unregisters that; the
        // service manager deletes a service still left, and the keys still left are deleted here.
        if (const std::string left = registrationLeft(ComServerKeys::registered(kComServer)); !left.empty()) {
            g_objLog().log("DataSvc is still registered: " + left +
                               "; the distribution's copy of its program unregisters it.",
                           Info, p.label());
            p.step([&] { unregisterWith(g_strOrvikDistPath + "\\Quenta\\" + kProgram, p.label()); });
        }
        if (mdlServices::serviceExists(g_strDataSvcServiceName))
            p.step([&] { mdlServices::serviceDelete(g_strDataSvcServiceName); });
        const std::vector<std::string> comKeys = ComServerKeys::registered(kComServer);
        if (!comKeys.empty()) {
            g_objLog().log("The keys of DataSvc's COM server still left are deleted: " + comServerText(comKeys) + ".",
                           Info, p.label());
            p.step([&] { ComServerKeys::remove(comKeys); });
        }
        // What the installation placed: its files and its event source.
        for (const char* name : kFilesBeforeProgram) p.step([&] { fso::deleteFile(g_strOrvikBinPath + "\\" + name); });
        for (const char* name : {kProgram, kConfiguration, kMessageLibrary})
            p.step([&] { fso::deleteFile(g_strOrvikBinPath + "\\" + name); });
        p.step([&] { mdlSysApplData::deleteRegistryTree(HKEY_LOCAL_MACHINE, kEventSourceKey); });
        // DataSvc's trap store goes when it holds no trap.
        p.step([&] { fso::removeEmptyFolders(g_strOrvikBinPath + "\\Data", g_strOrvikBinPath); });
        const std::string left = registrationLeft(ComServerKeys::present(comKeys));
        if (!left.empty()) {
            g_objLog().log("DataSvc is still registered: " + left + ".", LogError, p.label());
            return;
        }
        result = true;
    });
}

}  // namespace mdlQuentaAgent
