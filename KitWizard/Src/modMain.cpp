#include "modMain.h"

#include <functional>

#include <QGuiApplication>
#include <QScreen>

#include "App.h"
#include "FileSystemObject.h"
#include "Procedure.h"
#include "RegistryAPI.h"
#include "Seams.h"
#include "Twips.h"
#include "classLog.h"
#include "frmWelcome.h"
#include "mdlUtilities.h"
#include "mdlVersion.h"
#include "modLocalize.h"
#include "win/resources.h"
#include "win/sync.h"

namespace modMain {

std::string g_strBaseKey;
std::string g_strOrvikBasePath;
std::string g_strOrvikDistPath;
std::string g_strOrvikBinPath;
std::string g_strDataSvcServiceName;
std::string g_strNBRParametersKey;
std::string g_strFormattedQuentaVersion;
bool g_bSilentUninstall = false;
bool g_bSilentConfigure = false;
bool g_bUseServerAccount = false;
HANDLE g_hSingleInstance = nullptr;
std::vector<std::string> g_colConfiguredComponents;
bool g_bRebootRequired = false;

namespace {

constexpr const char* kModule = "modMain";
constexpr const char* kMinimumVersion = "003.001.005.000";
constexpr const char* kNoVersion = "000.000.000.000";
constexpr int kRefusedExit = 1;
constexpr const char* kSilentUninstall = "silentuninstall";
constexpr const char* kSilentConfigure = "silentconfigure";

// The wizard runs once per machine: a named object that the first copy holds.
bool anotherInstanceRuns() {
    g_hSingleInstance = CreateMutexW(nullptr, FALSE, u"Global\\OrvikKitWizard");
    return g_hSingleInstance && GetLastError() == ERROR_ALREADY_EXISTS;
}

// Runs the configuration or the uninstallation for the script that started the wizard: a run that fails, or
// one of whose steps reported a problem (a red line, an error), ends the program with exit code 1.
void runForScript(const std::string& work, const std::string& procedure, const std::function<bool()>& run,
                  const std::string& label) {
    const size_t errorsBefore = g_objLog().errorLines();
    const bool done = run();
    if (done && g_objLog().errorLines() == errorsBefore) return;
    g_objLog().log(done ? "The " + work + " reported problems.  Check for errors above this line."
                        : "Call to " + procedure + " failed.  Check for errors above this line.",
                   Warning, label);
    EndProgram(kRefusedExit);
}

void showWelcomePage() {
    frmWelcome& page = welcomePage();
    QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
    page.placeOuter({screen.width() / 2 - twips(3758), screen.height() / 2 - twips(2880), twips(7515), twips(5760)});
    page.show();
}

}  // namespace

void Main() {
    using modLocalize::myLoadString;
    runProcedure(kModule, "Main", [&](Procedure& p) {
        p.step([&] { modLocalize::InitalizeLanguages(); });
        p.step([&] {
            if (!anotherInstanceRuns()) return;
            seams().messageBox->show(myLoadString(1063), MsgButtons::OK, MsgIcon::Information, myLoadString(1006));
            EndProgram(kRefusedExit);
        });
        g_bUseServerAccount = false;
        mdlUtilities::SwitchTable switches;
        p.step([&] {
            switches = mdlUtilities::GetCommandLine();
            g_bSilentUninstall = switches.contains(kSilentUninstall);
            g_bSilentConfigure = !g_bSilentUninstall && switches.contains(kSilentConfigure);
        });

        // A registry that cannot be read is no missing server: the wizard says so, with the error, and ends.
        p.step([&] {
            const LONG status = RegistryAPI::RegKeyOpenStatus(HKEY_LOCAL_MACHINE, "SOFTWARE");
            if (status == ERROR_SUCCESS) return;
            const std::string error = std::to_string(status) + " (" + win::systemMessageText(status) + ")";
            g_objLog().log("The registry cannot be read.  Error = " + error, LogError, p.label());
            seams().messageBox->show(myLoadString(1130) + error, MsgButtons::OK, MsgIcon::Critical, myLoadString(1131));
            EndProgram(kRefusedExit);
        });
        VersionInfo version;
        p.step([&] {
            version = getQuentaVersion();
            g_strFormattedQuentaVersion = mdlVersion::formatVersionString(version);
            g_objLog().log("Quenta Version = " + g_strFormattedQuentaVersion, Info, p.label());
        });
        p.step([&] {
            if (g_strFormattedQuentaVersion == kNoVersion) {
                g_objLog().log("Quenta Version not detected.  You must run this on a Quenta Server with version "
                               "3.1(5) or greater.",
                               LogError, p.label());
                seams().messageBox->show(myLoadString(1099), MsgButtons::OK, MsgIcon::Critical, myLoadString(1100));
                EndProgram(kRefusedExit);
            }
            if (g_strFormattedQuentaVersion < kMinimumVersion) {
                g_objLog().log("Minimum Quenta version required is 3.1(5).  Detected Quenta version is " +
                                   version.text + "  You must run this on a Quenta Server with version 3.1(5) or greater.",
                               LogError, p.label());
                seams().messageBox->show(myLoadString(1101) + version.text + "\r\n" + myLoadString(1102),
                                         MsgButtons::OK, MsgIcon::Critical, myLoadString(1103));
                EndProgram(kRefusedExit);
            }
        });

        p.step([&] {
            g_strBaseKey = "SOFTWARE\\Tolvex Systems, Inc.";
            g_strOrvikBasePath = App().path;
            g_strOrvikDistPath = g_strOrvikBasePath + "\\Distributables";
            g_strOrvikBinPath = mdlUtilities::getServerRootPath() + "Utilities\\OrvikKit\\Bin";
        });
        p.step([&] { makeOrvikBinDirectory(g_strOrvikBinPath); });
        g_strDataSvcServiceName = "DataSvc";
        p.step([&] {
            g_objLog().log("OrvikBasePath = " + g_strOrvikBasePath, VerInfo, p.label());
            g_objLog().log("OrvikDistPath = " + g_strOrvikDistPath, VerInfo, p.label());
            g_objLog().log("OrvikBinPath  = " + g_strOrvikBinPath, VerInfo, p.label());
        });
        g_strNBRParametersKey = "\\HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters";

        if (g_bSilentUninstall) {
            p.step([&] {
                g_objLog().log("Performing silent uninstall.", LogError, p.label());
                runForScript("uninstallation", "performUninstallation", [] { return performUninstallation(); },
                             p.label());
            });
        } else if (g_bSilentConfigure) {
            p.step([&] {
                g_objLog().log("Performing silent configuration.", Info, p.label());
                runForScript("configuration", "performConfiguration",
                             [&] { return performConfiguration(nullptr, switches.contains("nbr")); }, p.label());
            });
        } else {
            p.step([&] { showWelcomePage(); });
        }
    });
}

bool silentRun() {
    const mdlUtilities::SwitchTable switches = mdlUtilities::parseSwitches(App().commandLine).switches;
    return switches.contains(kSilentUninstall) || switches.contains(kSilentConfigure);
}

bool makeOrvikBinDirectory(const std::string& path) {
    return runProcedure(kModule, "makeOrvikBinDirectory", true, [&](Procedure& p, bool& result) {
        if (fso::folderExists(path)) {
            g_objLog().log(path + " exists.  No need to create it.", Info, p.label());
            return;
        }
        size_t end = path.find('\\');
        std::string current = path.substr(0, end);  // the drive, neither tested nor created
        while (end != std::string::npos) {
            size_t start = end + 1;
            end = path.find('\\', start);
            current += "\\" + path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            p.step([&] {
                if (!fso::folderExists(current)) fso::createFolder(current);
            });
        }
        if (!fso::folderExists(path)) {
            g_objLog().log("Failed to create the destination directory: " + path, LogError, p.label());
            result = false;
        }
    });
}

}  // namespace modMain
