// The agent's data store: the refresh settings, the installed applications and their elements with stable
// indexes, the running processes and which application runs them. Refreshed on demand by the tables.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "snmpfw/mib_instance.h"

namespace sysappl {

// A package (application) or element record; records are never removed.
struct MapData {
    std::string szKeyName;                     // registry subkey name, compared case-sensitively
    std::optional<std::string> szDisplayName;  // elements: "Name" lower-cased, as a process is named
    int elementId = 0;                         // elements: unique over all packages, never reused
    bool installed = true;
    bool rolePrimary = false;
    bool roleRequired = false;
    std::vector<MapData> elements;             // packages only

    bool operator==(const MapData&) const = default;
};

struct ProcessInfo {
    std::string szProcessName;  // processList: the normalised process name; pkgRunList: the element's name
    int processId = 0;
    int pkgID = -1;             // processList: -1 for no package; pkgRunList: the package index
    int runIndex = 0;
    uint64_t workingSet = 0;    // bytes
    int64_t startTime = 0;      // 100-ns units since 1601-01-01 UTC
};

struct StoreSettings {
    uint32_t registryRefreshTime = 300;  // s
    uint32_t processRefreshTime = 60;    // s
    uint32_t pdhWaitTime = 1000;         // ms
};

class RegData {
public:
    using Clock = std::function<time_t()>;

    // Reads the settings; the first walk and scan happen on the first request.
    explicit RegData(Clock clock = [] { return time(nullptr); });

    const StoreSettings& Settings() const { return settings_; }
    bool IsWin2k3andUp() const { return isWin2k3andUp_; }

    bool UpdateRegAsNeeded();
    bool UpdateProcAsNeeded();
    bool UpdateRegData();
    bool UpdateProcessList();
    // Changes whenever a walk changed the records or a scan replaced the lists (the tables' instances
    // versions).
    uint64_t RegistryGeneration() const { return registryGeneration_; }
    uint64_t ProcessGeneration() const { return processGeneration_; }

    // Instance lists (after the refreshes they need), appended to `instances`.
    void GetAllInstalledPkgs(snmpfw::MibInstanceList& instances);
    void GetAllInstalledElements(snmpfw::MibInstanceList& instances);
    void GetAllRunningPkgs(snmpfw::MibInstanceList& instances);
    void GetAllRunningProcesses(snmpfw::MibInstanceList& instances);
    void GetAllMapEntries(snmpfw::MibInstanceList& instances);

    // Lookups. Keys are named by their key names, which the records keep.
    bool GetPkgKeyName(int pkgIndex, std::string& keyName) const;
    bool GetElementKeyName(int pkgIndex, int elementId, std::string& keyName) const;
    bool GetRunningElementIndex(int pkgIndex, const std::string& processName, int& elementId) const;
    bool GetPkgIndex(int elementId, int& pkgIndex) const;
    bool FindInPkgRunList(const std::string& name, int pkgIndex, int n, int& runIndex) const;
    std::optional<ProcessInfo> FindInProcessListByPid(int pid) const;
    bool AllRequiredElemRunning(int pkgIndex) const;

    // The name a process or an element is matched by: lower-cased, ".exe" added to a name without a dot on
    // version 5.2 and later.
    std::string NormalisedName(std::string_view name) const;

    const std::vector<MapData>& Packages() const { return pkgList_; }
    const std::vector<ProcessInfo>& Processes() const { return processList_; }
    const std::vector<ProcessInfo>& PackageRuns() const { return pkgRunList_; }

private:
    void GetConfig();
    void MarkPkgDataUninstalled();
    size_t UpdateMapPkgData(const std::string& keyName);
    MapData& UpdateMapElmData(size_t pkgPosition, const std::string& keyName);
    const MapData* Package(int pkgIndex) const;
    static bool Due(time_t now, std::optional<time_t> last, uint32_t period);

    Clock clock_;
    StoreSettings settings_;
    bool isWin2k3andUp_;
    std::vector<MapData> pkgList_;
    std::vector<ProcessInfo> processList_;
    std::vector<ProcessInfo> pkgRunList_;
    std::optional<time_t> lastRegUpdate_;
    std::optional<time_t> lastProcUpdate_;
    int nextElementId_ = 1;
    uint64_t registryGeneration_ = 0;
    uint64_t processGeneration_ = 0;
};

}  // namespace sysappl
