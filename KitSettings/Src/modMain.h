// The kit's settings between storage and the settings window: the kit settings key, the driver's debugging
// switch and the level words of DataSvc's and MsgAgent's log configuration files.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The texts of the window's controls.
struct SettingsForm {
    std::string dataSvc;              // cbDataSvc
    std::string msgAgent;             // cbMsgAgent
    std::string snmpLogLevel;         // cbSnmpLogLevel
    std::string snmpLogOutput;        // cbSnmpLogOutput
    std::string pdhWaitTime;          // txtPdhWaitTime
    std::string processRefreshTime;   // txtProcessRefreshTime
    std::string registryRefreshTime;  // txtRegistryRefreshTime
    std::string nbrDebugging;         // cbNbrDebugging
    bool operator==(const SettingsForm&) const = default;
};

namespace modMain {

constexpr const char* kSettingsKey = "SOFTWARE\\Tolvex Systems, Inc.\\KitSettings";
constexpr const char* kDriverParametersKey = "SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters";
constexpr const char* kDataSvcKey = "SYSTEM\\CurrentControlSet\\Services\\DataSvc";
constexpr const char* kWizardKey = "SOFTWARE\\Keldrin\\Gearloft\\Diagnostic Tools\\Orvik Kit Configuration Wizard";

// Shows a message with an OK button.
using Notify = std::function<void(const std::string&)>;

// Fills the form from storage; creates the settings key with its defaults when it is missing (KitError 1001
// when it cannot be created, and when it cannot be read for another reason, with the system's text of that
// reason). A file missing from DataSvc's folder is first copied from the wizard's distribution folder; when
// neither has it, notify is told and that box keeps its text.
void loadSettings(SettingsForm& form, const Notify& notify);

// The first typed time that cannot be saved, as a message for the operator; nullopt when all can be.
std::optional<std::string> validateSettings(const SettingsForm& form);

// Writes the form to storage after validateSettings passed: the registry values, then each configuration
// file whose level differs from the one in `stored` (the form as it was loaded or last saved); false when a
// step failed (what was written before stays written; a configuration file that failed, for want of DataSvc's
// folder, of the file or of a known level, stays as it was).
bool saveSettings(const SettingsForm& form, const SettingsForm& stored);

// DataSvc's folder in Windows form with its trailing backslash, "" when it is not installed.
std::string dataSvcFolder();
// The folder of the program whose path the value holds, cut at the last "\<program>" (lower-cased name).
std::string folderOfProgram(const std::string& programPath, const std::string& lowerProgramName);

}  // namespace modMain
