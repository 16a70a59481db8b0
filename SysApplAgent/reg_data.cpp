/*
 * Holds the registry view of installed applications and the latest process scan, which every table
 * reads. The registry walk keeps pkgList_ in first-seen order and never removes entries: it marks
 * everything uninstalled, then re-marks what it finds, so a package's 1-based position and an
 * element's ID stay fixed across walks and can serve as instance keys. The instance-listing
 * methods first refresh whichever data is due and then build keys from these lists, while the
 * single-row lookups refresh nothing.
 */
#include "reg_data.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "agent_trace.h"
#include "registry_reader.h"
#include "win/base.h"

namespace sysappl {
namespace {

// Folds case through unsigned char, so bytes above 127 never reach tolower as negative values.
std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Returns whether the running system reports version 5.2 or later; the store checks this once, at
// construction.
bool CheckWin2k3andUp() {
    SA_ENTER_EXIT("RegData::IsWin2k3andUp");
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = 5;
    info.dwMinorVersion = 2;
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    bool atLeast = VerifyVersionInfoA(&info, VER_MAJORVERSION | VER_MINORVERSION, mask);
    SA_TRACE(SNMP_LOG_TRACE, atLeast ? "RegData::IsWin2k3andUp: System is windows 2003 and Up."
                                     : "RegData::IsWin2k3andUp: System is NOT windows 2003 and Up.");
    return atLeast;
}

// Joins the numbers with dots: {3, 7} gives "3.7".
void Append(snmpfw::MibInstanceList& instances, std::initializer_list<int> numbers) {
    std::string text;
    for (int number : numbers) text += (text.empty() ? "" : ".") + std::to_string(number);
    instances.push_back(std::make_unique<snmpfw::CSnmpMibInstance>(text));
}

std::string LocalTimeText(time_t now) {
    struct tm local {};
    char text[64] = {};
    localtime_r(&now, &local);
    asctime_r(&local, text);
    return text;
}

}  // namespace

// The constructor reads only the settings; registry and process data are first loaded when an
// update method is called.
RegData::RegData(Clock clock) : clock_(std::move(clock)), isWin2k3andUp_(CheckWin2k3andUp()) {
    SA_ENTER_EXIT("RegData::RegData");
    GetConfig();
}

// A missing settings key or value keeps the defaults. The refresh times are in seconds and the
// wait is in milliseconds, as the traces report, and a refresh time of 0 makes every check due.
void RegData::GetConfig() {
    SA_ENTER_EXIT("RegData::GetConfig");
    RegistryKey settings;
    if (settings.Open(kKitSettingsKey) != ERROR_SUCCESS) return;
    if (std::optional<DWORD> value = settings.Dword("RegistryRefreshTime")) {
        settings_.registryRefreshTime = *value;
        SA_TRACE(SNMP_LOG_TRACE, "RegData::GetConfig: Setting Registry Refresh time to %d s", static_cast<int>(*value));
    }
    if (std::optional<DWORD> value = settings.Dword("ProcessRefreshTime")) {
        settings_.processRefreshTime = *value;
        SA_TRACE(SNMP_LOG_TRACE, "RegData::GetConfig: Setting Process Refresh time to %d s", static_cast<int>(*value));
    }
    // 0 would time every scan out at once: it counts as missing.
    if (std::optional<DWORD> value = settings.Dword("PdhWaitTime"); value && *value) {
        settings_.pdhWaitTime = *value;
        SA_TRACE(SNMP_LOG_TRACE, "RegData::GetConfig: Setting Pdh Wait time to %d ms", static_cast<int>(*value));
    }
}

// Lowercases the name and, on version 5.2 or later, adds ".exe" when it has no dot: "Editor"
// becomes "editor.exe", while "App.EXE" becomes "app.exe".
std::string RegData::NormalisedName(std::string_view name) const {
    std::string normalised = LowerCase(name);
    if (isWin2k3andUp_ && normalised.find('.') == std::string::npos) normalised += ".exe";
    return normalised;
}

// Due when nothing has run yet, or when at least period seconds have passed: last 100, now 130 and
// period 30 is due.
bool RegData::Due(time_t now, std::optional<time_t> last, uint32_t period) {
    if (!last) return true;
    // Unsigned difference: a clock set back refreshes at once.
    return static_cast<uint64_t>(now - *last) >= period;
}

// A walk that finds the tree as it was leaves the generation, so the tables keep their instance lists.
bool RegData::UpdateRegAsNeeded() {
    SA_ENTER_EXIT("RegData::UpdateRegAsNeeded");
    if (!Due(clock_(), lastRegUpdate_, settings_.registryRefreshTime)) return true;
    // The copy lets a change be detected even when the walk fails partway, because the uninstalled
    // marks are already applied; the generation then rises although the timestamp does not.
    std::vector<MapData> before = pkgList_;
    bool walked = UpdateRegData();
    if (pkgList_ != before) ++registryGeneration_;
    if (!walked) {
        SA_ERROR("RegData::UpdateRegAsNeeded: UpdateRegData failed!HR", SA_E_FAIL);
        return false;
    }
    // Set only on success, so a failed walk is retried at the next call.
    lastRegUpdate_ = clock_();
    return true;
}

bool RegData::UpdateProcAsNeeded() {
    SA_ENTER_EXIT("RegData::UpdateProcAsNeeded");
    if (!Due(clock_(), lastProcUpdate_, settings_.processRefreshTime)) return true;
    if (!UpdateProcessList()) {
        SA_ERROR("RegData::UpdateProcAsNeeded: UpdateProcessList failed!", SA_E_FAIL);
        return false;
    }
    lastProcUpdate_ = clock_();
    // Every successful scan raises the generation, whether the lists changed or not.
    ++processGeneration_;
    return true;
}

// Returns the position of the package with this key name and re-marks it installed, or appends a
// new entry at the end; positions of existing entries never shift.
size_t RegData::UpdateMapPkgData(const std::string& keyName) {
    SA_ENTER_EXIT("RegData::UpdateMapPkgData");
    auto found = std::find_if(pkgList_.begin(), pkgList_.end(),
                              [&](const MapData& package) { return package.szKeyName == keyName; });
    if (found != pkgList_.end()) {
        found->installed = true;
        return static_cast<size_t>(found - pkgList_.begin());
    }
    MapData package;
    package.szKeyName = keyName;
    pkgList_.push_back(std::move(package));
    return pkgList_.size() - 1;
}

// Works like UpdateMapPkgData for elements. Each new element takes the next value of a counter
// shared by all packages, so IDs are unique in the store and never reused. The returned reference
// is valid only until another element is added to this package.
MapData& RegData::UpdateMapElmData(size_t pkgPosition, const std::string& keyName) {
    SA_ENTER_EXIT("RegData::UpdateMapElmData");
    std::vector<MapData>& elements = pkgList_[pkgPosition].elements;
    auto found = std::find_if(elements.begin(), elements.end(),
                              [&](const MapData& element) { return element.szKeyName == keyName; });
    if (found != elements.end()) {
        found->installed = true;
        return *found;
    }
    MapData element;
    element.szKeyName = keyName;
    element.elementId = nextElementId_++;
    elements.push_back(std::move(element));
    return elements.back();
}

void RegData::MarkPkgDataUninstalled() {
    SA_ENTER_EXIT("RegData::MarkPkgDataUninstalled");
    for (MapData& package : pkgList_) {
        package.installed = false;
        for (MapData& element : package.elements) element.installed = false;
    }
}

// Marks first and then re-marks, so anything the walk does not reach stays uninstalled. Failing to
// open the root key leaves every entry uninstalled and returns false. A package whose "Installed
// Elements" key cannot be opened keeps its entry, with its elements left uninstalled.
bool RegData::UpdateRegData() {
    SA_ENTER_EXIT("RegData::UpdateRegData");
    SA_TRACE(SNMP_LOG_TRACE, "[%d] RegData::UpdateRegData: Updating at %s", 4, LocalTimeText(clock_()).c_str());
    MarkPkgDataUninstalled();
    RegistryKey apps;
    if (LONG error = apps.Open(kInstalledAppsKey); error != ERROR_SUCCESS) {
        SA_ERROR("RegData::UpdateRegData: RegOpenKeyEx failed!", error);
        return false;
    }
    for (const std::string& appName : apps.Subkeys()) {
        size_t position = UpdateMapPkgData(appName);
        RegistryKey elementsKey;
        if (elementsKey.Open(apps, appName + "\\Installed Elements") != ERROR_SUCCESS) continue;
        for (const std::string& elementName : elementsKey.Subkeys()) {
            MapData& element = UpdateMapElmData(position, elementName);
            RegistryKey elementKey;
            if (elementKey.Open(elementsKey, elementName) != ERROR_SUCCESS) {
                // An element whose key cannot be opened stays listed but uninstalled.
                element.installed = false;
                continue;
            }
            std::optional<std::string> name = elementKey.Text("Name", 255);
            // The display name is normalised the same way as process names, so the scan can
            // compare the two directly.
            element.szDisplayName = name ? std::optional(NormalisedName(*name)) : std::nullopt;
            element.rolePrimary = elementKey.Dword("RolePrimary") == 1u;
            element.roleRequired = elementKey.Dword("RoleRequired") == 1u;
        }
    }
    return true;
}

// pkgIndex is 1-based: 1 gives the first entry, while 0 or anything above the list size gives
// null.
const MapData* RegData::Package(int pkgIndex) const {
    if (pkgIndex < 1 || static_cast<size_t>(pkgIndex) > pkgList_.size()) return nullptr;
    return &pkgList_[static_cast<size_t>(pkgIndex) - 1];
}

void RegData::GetAllInstalledPkgs(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("RegData::GetAllInstalledPkgs");
    UpdateRegAsNeeded();
    for (size_t i = 0; i < pkgList_.size(); ++i) {
        if (pkgList_[i].installed) Append(instances, {static_cast<int>(i + 1)});
    }
}

void RegData::GetAllInstalledElements(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("RegData::GetAllInstalledElements");
    UpdateRegAsNeeded();
    for (size_t i = 0; i < pkgList_.size(); ++i) {
        if (!pkgList_[i].installed) continue;
        for (const MapData& element : pkgList_[i].elements) {
            if (element.installed) Append(instances, {static_cast<int>(i + 1), element.elementId});
        }
    }
}

// A package shows runs only through its first installed primary element. Each run found under that
// element's display name adds the key "package.processId".
void RegData::GetAllRunningPkgs(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("RegData::GetAllRunningPkgs");
    UpdateRegAsNeeded();
    UpdateProcAsNeeded();
    for (size_t i = 0; i < pkgList_.size(); ++i) {
        const MapData& package = pkgList_[i];
        if (!package.installed) continue;
        auto primary = std::find_if(package.elements.begin(), package.elements.end(),
                                    [](const MapData& element) { return element.rolePrimary && element.installed; });
        if (primary == package.elements.end() || !primary->szDisplayName) continue;
        int pkgIndex = static_cast<int>(i + 1);
        int runIndex = 0;
        // n counts matches from 1 until FindInPkgRunList finds no nth one.
        for (int n = 1; FindInPkgRunList(*primary->szDisplayName, pkgIndex, n, runIndex); ++n)
            Append(instances, {pkgIndex, runIndex});
    }
}

void RegData::GetAllRunningProcesses(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("RegData::GetAllRunningProcesses");
    UpdateRegAsNeeded();
    UpdateProcAsNeeded();
    for (const ProcessInfo& process : processList_) {
        // Processes with pkgID -1 are keyed "0.0.pid". Each run then adds "package.0.pid", so a
        // process claimed by two packages is listed twice.
        if (process.pkgID == -1) Append(instances, {0, 0, process.processId});
    }
    for (const ProcessInfo& run : pkgRunList_) Append(instances, {run.pkgID, 0, run.processId});
}

// Keys are "pid.0.elementId", sorted and deduplicated. Processes with pkgID -1 use element 0. A
// claimed process whose name matches no element's display name exactly, only as a prefix, also
// gets 0.
void RegData::GetAllMapEntries(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("RegData::GetAllMapEntries");
    UpdateRegAsNeeded();
    UpdateProcAsNeeded();
    std::vector<std::pair<int, int>> pairs;  // process ID, element ID
    for (const ProcessInfo& process : processList_) {
        if (process.pkgID == -1) {
            pairs.emplace_back(process.processId, 0);
            continue;
        }
        for (const ProcessInfo& run : pkgRunList_) {
            if (run.processId != process.processId) continue;
            int elementId = 0;
            if (!GetRunningElementIndex(run.pkgID, process.szProcessName, elementId))
                SA_TRACE(SNMP_LOG_TRACE, "RegData::GetAllMapEntries: unable to determine InstallID.");
            pairs.emplace_back(process.processId, elementId);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (const auto& [pid, elementId] : pairs) Append(instances, {pid, 0, elementId});
}

// Turns the 1-based package position into its registry key name without checking whether the
// package is installed.
bool RegData::GetPkgKeyName(int pkgIndex, std::string& keyName) const {
    SA_ENTER_EXIT("RegData::GetRegIndex");
    const MapData* package = Package(pkgIndex);
    if (!package) {
        SA_ERROR("RegData::GetRegIndex: invalid arguments.", SA_E_FAIL);
        return false;
    }
    keyName = package->szKeyName;
    return true;
}

// Searches only an installed package's elements, but an element matches by ID whether or not it is
// itself installed.
bool RegData::GetElementKeyName(int pkgIndex, int elementId, std::string& keyName) const {
    SA_ENTER_EXIT("RegData::GetElementRegIndex");
    const MapData* package = Package(pkgIndex);
    if (!package || package->elements.empty()) {
        SA_ERROR("RegData::GetElementRegIndex: invalid arguments.", SA_E_FAIL);
        return false;
    }
    if (package->installed) {
        for (const MapData& element : package->elements) {
            if (element.elementId == elementId) {
                keyName = element.szKeyName;
                return true;
            }
        }
    }
    SA_ERROR("RegData::GetElementRegIndex: no match found!", SA_E_FAIL);
    return false;
}

// The process name is lowercased before the comparison, and an element without a display name
// never matches.
bool RegData::GetRunningElementIndex(int pkgIndex, const std::string& processName, int& elementId) const {
    SA_ENTER_EXIT("RegData::GetRunningElementIndex");
    const MapData* package = Package(pkgIndex);
    if (!package) {
        SA_ERROR("RegData::GetRunningElementIndex: invalid arguments.", SA_E_FAIL);
        return false;
    }
    std::string name = LowerCase(processName);
    if (package->installed) {
        for (const MapData& element : package->elements) {
            if (element.szDisplayName == name) {
                elementId = element.elementId;
                return true;
            }
        }
    }
    SA_ERROR("RegData::GetRunningElementIndex: no match found!", SA_E_FAIL);
    return false;
}

// Element 0 maps to package 0, and IDs outside [0, nextElementId_) fail. Only installed packages
// are searched.
bool RegData::GetPkgIndex(int elementId, int& pkgIndex) const {
    SA_ENTER_EXIT("RegData::GetPkgIndex");
    if (elementId < 0 || elementId >= nextElementId_) {
        SA_ERROR("RegData::GetPkgIndex: invalid arguments.", SA_E_FAIL);
        return false;
    }
    pkgIndex = 0;
    if (elementId == 0) return true;
    for (size_t i = 0; i < pkgList_.size(); ++i) {
        if (!pkgList_[i].installed) continue;
        for (const MapData& element : pkgList_[i].elements) {
            if (element.elementId == elementId) {
                pkgIndex = static_cast<int>(i + 1);
                return true;
            }
        }
    }
    SA_ERROR("RegData::GetPkgIndex: no match found!", SA_E_FAIL);
    return true;
}

// Finds the nth run, counting from 1, with this package and exactly this name, and returns its
// process ID.
bool RegData::FindInPkgRunList(const std::string& name, int pkgIndex, int n, int& runIndex) const {
    SA_ENTER_EXIT("RegData::FindInPkgRunList");
    if (n < 1) {
        SA_ERROR("RegData::FindInPkgRunList: invalid arguments.", SA_E_FAIL);
        return false;
    }
    for (const ProcessInfo& run : pkgRunList_) {
        if (run.pkgID == pkgIndex && run.szProcessName == name && --n == 0) {
            runIndex = run.processId;
            return true;
        }
    }
    return false;
}

std::optional<ProcessInfo> RegData::FindInProcessListByPid(int pid) const {
    SA_ENTER_EXIT("RegData::FindInProcessListByPid");
    if (pid == 0) {
        SA_ERROR("RegData::FindInProcessListByPid: invalid arguments.", SA_E_FAIL);
        return std::nullopt;
    }
    // The binary search relies on processList_ being sorted by process ID with one entry per ID,
    // as the scan leaves it.
    auto found = std::lower_bound(processList_.begin(), processList_.end(), pid,
                                  [](const ProcessInfo& process, int id) { return process.processId < id; });
    if (found == processList_.end() || found->processId != pid) {
        SA_ERROR("RegData::FindInProcessListByPid: searched through entire vector and no match was found", SA_E_FAIL);
        return std::nullopt;
    }
    ProcessInfo copy = *found;
    // The copy's pkgID is reset to 0, whatever package claimed the process.
    copy.pkgID = 0;
    return copy;
}

// True when every installed required element has at least one run under this package. Uninstalled
// and non-required elements are ignored, and a required element without a display name counts as
// not running.
bool RegData::AllRequiredElemRunning(int pkgIndex) const {
    SA_ENTER_EXIT("RegData::AllRequiredElemRunning");
    const MapData* package = Package(pkgIndex);
    if (!package) {
        SA_ERROR("RegData::AllRequiredElemRunning: invalid arguments.", SA_E_FAIL);
        return false;
    }
    if (!package->installed) {
        SA_ERROR("RegData::AllRequiredElemRunning: pks isn't installed, so no elements can be installed", SA_E_FAIL);
        return false;
    }
    if (package->elements.empty()) {
        SA_TRACE(SNMP_LOG_TRACE,
                 "RegData::AllRequiredElemRunning: since we have no required elements, all of them are running");
        return true;
    }
    for (const MapData& element : package->elements) {
        if (!element.installed || !element.roleRequired) continue;
        int runIndex = 0;
        if (!element.szDisplayName || !FindInPkgRunList(*element.szDisplayName, pkgIndex, 1, runIndex)) {
            SA_ERROR(TraceText("RegData::AllRequiredElemRunning: FindInPkgRunList failed! service=[%s]",
                               element.szDisplayName.value_or("").c_str()),
                     SA_E_FAIL);
            return false;
        }
    }
    return true;
}

}  // namespace sysappl
