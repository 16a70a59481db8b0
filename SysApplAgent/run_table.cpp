// "sysApplRunTable": one row per running process of an application's primary element, with the
// application's state (from the telephony engine for the engine's subsystems).
#define SA_SOURCE_FILE sysappl::kRunSource

#include <algorithm>

#include "agent_trace.h"
#include "date_and_time.h"
#include "engine_bridge.h"
#include "registry_reader.h"
#include "tables.h"

namespace sysappl {
namespace {

constexpr int kRunning = 1, kPartiallyRunning = 2, kDegraded = 4, kUnknown = 5;  // RFC 2287 RunState

class SysAppRunData : public snmpfw::CMMDataElement {
public:
    int nRunIndex = 0;
    DateAndTime abStarted{};
    int nCurrentState = kUnknown;

    int GetValue(int nIndex, void* out) override {
        SA_ENTER_EXIT("SysAppRunData::GetValue", "SysAppRunData::GetValue(%d, void)", nIndex);
        if (!out) {
            SA_ERROR("SysAppRunData::GetValue: invalid argument", SA_E_FAIL);
            return 0;
        }
        switch (nIndex) {
        case 1: return CopyInteger(nRunIndex, out);
        case 2: return CopyOctets(abStarted.data(), abStarted.size(), out);
        case 3: return CopyInteger(nCurrentState, out);
        default:
            SA_ERROR("SysAppRunData::GetValue: nIndex not found!", SA_E_FAIL);
            return 0;
        }
    }
};

bool IsEngineSubsystem(const std::string& name) {
    static constexpr std::string_view kNames[] = {"JTAPI Subsystem", "RM-CM Subsystem",      "Database Subsystem",
                                                  "HTTP Subsystem",  "EMail Subsystem",      "Application Subsystem",
                                                  "VTX Subsystem"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

int RunStateOfEngineState(int engineState) {
    switch (engineState) {
    case 0:  // INITIALIZING
    case 3: return kRunning;             // IN_SERVICE
    case 1: return kDegraded;            // SHUTTING_DOWN
    case 4: return kPartiallyRunning;    // PARTIAL_SERVICE
    default: return kUnknown;            // SHUTDOWN, OUT_OF_SERVICE, unknown words
    }
}

bool GetTableEntry(const RegData& store, CJavaSubsystemInfoHolder* engine, int pkgIndex, int runIndex,
                   SysAppRunData& row) {
    SA_ENTER_EXIT("CMMSysAppRunTable::GetTableEntry", "CMMSysAppRunTable::GetTableEntry(%d, %d, SysAppRunData)",
                  pkgIndex, runIndex);
    if (pkgIndex < 0 || runIndex < 0) {
        SA_ERROR("CMMSysAppRunTable::GetTableEntry: invalid arguments.", SA_E_FAIL);
        return false;
    }
    RegistryKey apps;
    if (apps.Open(kInstalledAppsKey) != ERROR_SUCCESS) {
        SA_ERROR("CMMSysAppRunTable::GetTableEntry: RegOpenKeyEx failed!", SA_E_FAIL);
        return false;
    }
    std::string appName;
    if (!store.GetPkgKeyName(pkgIndex, appName)) {
        SA_ERROR("CMMSysAppRunTable::GetTableEntry: GetRegIndex failed!", SA_E_FAIL);
        return false;
    }
    RegistryKey elements;
    if (LONG error = elements.Open(apps, appName + "\\Installed Elements"); error != ERROR_SUCCESS) {
        SA_ERROR("CMMSysAppRunTable::GetTableEntry: RegOpenKeyEx failed!", error);
        return false;
    }
    std::optional<ProcessInfo> process = store.FindInProcessListByPid(runIndex);
    if (!process) {
        SA_ERROR("CMMSysAppRunTable::GetTableEntry: FindInProcessListByPid failed!", SA_E_FAIL);
        return false;
    }
    FILETIME started{static_cast<DWORD>(process->startTime & 0xFFFFFFFF), static_cast<DWORD>(process->startTime >> 32)};
    if (std::optional<DateAndTime> date = FileTimeToDateAndTime(&started)) row.abStarted = *date;
    if (!store.AllRequiredElemRunning(pkgIndex)) {
        row.nCurrentState = kUnknown;
    } else if (!IsEngineSubsystem(appName)) {
        row.nCurrentState = kRunning;
    } else {
        std::optional<int> state = engine ? engine->State(appName) : std::nullopt;
        row.nCurrentState = state ? RunStateOfEngineState(*state) : kUnknown;
    }
    return true;
}

}  // namespace

CMMSysAppRunTable::CMMSysAppRunTable(RegData* store, CJavaSubsystemInfoHolder* engine)
    : SysApplTable("sysApplRunTable", store, "CMMSysAppRunTable", kRunSource, 0,
                   sizeof(SysAppRunData), TableData::Running),
      engine_(engine) {}

int CMMSysAppRunTable::GetAllInstances(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("CMMSysAppRunTable::GetAllInstances",
                  "CMMSysAppRunTable::GetAllInstances(vector<CSnmpMibInstance*>)");
    if (Store()) Store()->GetAllRunningPkgs(instances);
    return 1;
}

std::unique_ptr<snmpfw::CMMDataElement> CMMSysAppRunTable::SearchElement(const std::string& key, int column) {
    SA_ENTER_EXIT("CMMSysAppRunTable::SearchElement", "CMMSysAppRunTable::SearchElement(%s, %d)", key.c_str(), column);
    std::optional<std::pair<int, int>> numbers =
        ParseTwoNumberKey(key, "CMMSysAppRunTable::ParseKey: invalid arguments.");
    if (!numbers) {
        SA_ERROR("SysAppRunTable::SerachElement: ParseKey failed!", SA_E_FAIL);
        return nullptr;
    }
    auto row = std::make_unique<SysAppRunData>();
    row->nRunIndex = numbers->second;
    if (!Store() || !GetTableEntry(*Store(), engine_, numbers->first, numbers->second, *row)) {
        SA_ERROR(TraceText("CMMSysAppRunTable::SearchElement: GetTableEntry failed! key=[%s] nIndex=[%d]", key.c_str(),
                           column),
                 SA_E_FAIL);
        return nullptr;
    }
    return row;
}

}  // namespace sysappl
