#include "mdlUtilities.h"

#include <algorithm>

#include "App.h"
#include "KitError.h"
#include "Procedure.h"
#include "RegistryAPI.h"
#include "Seams.h"
#include "classLog.h"
#include "modLocalize.h"

namespace mdlUtilities {

namespace {

constexpr const char* kModule = "mdlUtilities";
constexpr long kFileNotFound = 53;
constexpr int kDuplicateSwitchExit = 2;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::tolower);
    return text;
}

}  // namespace

CapturedRun ExecuteApp(const std::vector<std::string>& arguments) {
    return runProcedure(kModule, "ExecuteApp", CapturedRun{}, [&](Procedure& p, CapturedRun& run) {
        p.step([&] { g_objLog().log("Executing command line: " + commandLineOf(arguments), Info, p.label()); });
        p.step([&] { run = seams().launcher->runCaptured(arguments); });
        if (!run.started) {
            g_objLog().log(std::string(run.pipeFailed ? "CreatePipe" : "CreateProcess") + " failed. Error: " +
                               std::to_string(run.error),
                           LogError, p.label());
            p.leaveWithoutExit();
        }
        p.step([&] {
            if (!run.exitCode) return;
            g_objLog().log("Exit code: " + std::to_string(*run.exitCode), *run.exitCode == 0 ? Info : LogError,
                           p.label());
        });
    });
}

void openFile(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    DWORD error = 0;
    if (!seams().launcher->start(arguments, environment, error))
        throw KitError(kFileNotFound, "File not found: " + commandLineOf(arguments) + " (error " +
                                          std::to_string(error) + ")");
}

std::string getServerRootPath() {
    return regText(RegistryAPI::QueryRegValue(HKEY_LOCAL_MACHINE, "Software\\Keldrin\\Ferrolith\\1.0", "Root Path",
                                              RegistryAPI::kText, RegValue{}));
}

ParsedSwitches parseSwitches(const std::string& arguments) {
    ParsedSwitches parsed;
    bool inSwitch = false, inValue = false, inQuotes = false;
    std::string name, value;
    auto store = [&] {
        auto [it, added] = parsed.switches.emplace(lower(name), value);
        if (!added && !parsed.duplicate) parsed.duplicate = name;
        name.clear();
        value.clear();
    };
    for (char c : arguments) {
        const bool blank = c == ' ' || c == '\t';
        if (c == '/' || c == '-') {
            if (!name.empty()) store();
            inSwitch = true;
            inValue = false;
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (!blank || inQuotes) {
            if (inSwitch) name += c;
            else if (inValue) value += c;
        } else if (inSwitch) {
            inSwitch = false;
            inValue = true;
        } else if (!name.empty()) {
            store();
        }
    }
    if (!name.empty()) store();
    return parsed;
}

SwitchTable GetCommandLine() {
    return runProcedure(kModule, "GetCommandLine", SwitchTable{}, [&](Procedure& p, SwitchTable& switches) {
        ParsedSwitches parsed;
        p.step([&] { parsed = parseSwitches(App().commandLine); });
        if (parsed.duplicate) {
            using modLocalize::myLoadString;
            seams().messageBox->show(myLoadString(1120) + "\r\n" + myLoadString(1121) + *parsed.duplicate +
                                         myLoadString(1124) + "\r\n" + myLoadString(1122),
                                     MsgButtons::OK, MsgIcon::Critical, myLoadString(1123));
            EndProgram(kDuplicateSwitchExit);
        }
        switches = std::move(parsed.switches);
    });
}

}  // namespace mdlUtilities
