// "sysApplElmRunTable": one row per running process, of an application or of none.
#define SA_SOURCE_FILE sysappl::kElmRunSource

#include <algorithm>
#include <limits>

#include "agent_trace.h"
#include "date_and_time.h"
#include "tables.h"

namespace sysappl {
namespace {

class SysAppElmRunData : public snmpfw::CMMDataElement {
public:
    int nRunPkgIndex = 0, nRunElmIndex = 0, nProcessId = 0, nInstallId = 0;
    DateAndTime abRunStarted{};
    std::string szRunName;
    uint32_t nMemory = 0;  // KiB

    int GetValue(int nIndex, void* out) override {
        SA_ENTER_EXIT("SysAppElmRunData::GetValue", "SysAppElmRunData::GetValue(%d, void)", nIndex);
        switch (nIndex) {
        case 1: return CopyInteger(nRunPkgIndex, out);
        case 2: return CopyInteger(nRunElmIndex, out);
        case 3: return CopyInteger(nProcessId, out);
        case 4: return CopyInteger(nInstallId, out);
        case 5: return CopyOctets(abRunStarted.data(), abRunStarted.size(), out);
        case 6: return CopyInteger(1, out);  // running
        case 7: return CopyText(szRunName, out);
        case 8:
        case 12: return CopyText("unsupported", out);
        case 9:
        case 11: return CopyInteger(0, out);
        case 10: return CopyInteger(static_cast<int32_t>(nMemory), out);
        default:
            SA_ERROR("SysAppElmRunData::GetValue: nIndex not found!", SA_E_FAIL);
            return 0;
        }
    }
};

void GetNextRegElmRunEntry(const RegData& store, SysAppElmRunData& row) {
    SA_ENTER_EXIT("CMMSysAppElmRunTable::GetNextRegElmRunEntry",
                  "CMMSysAppElmRunTable::GetNextRegElmRunEntry(%d, %d, %d, SysAppElmRunData)", row.nRunPkgIndex,
                  row.nRunElmIndex, row.nProcessId);
    std::optional<ProcessInfo> process = store.FindInProcessListByPid(row.nProcessId);
    if (!process) return;  // ended since the listing: the row answers with empty values
    row.szRunName = process->szProcessName;
    // KiB as a Gauge32: a working set above 4 TiB saturates.
    row.nMemory = static_cast<uint32_t>(std::min<uint64_t>(process->workingSet / 1024, std::numeric_limits<uint32_t>::max()));
    FILETIME started{static_cast<DWORD>(process->startTime & 0xFFFFFFFF), static_cast<DWORD>(process->startTime >> 32)};
    if (std::optional<DateAndTime> date = FileTimeToDateAndTime(&started)) row.abRunStarted = *date;
    if (row.nRunPkgIndex == 0 || process->szProcessName == "unknown") return;
    if (!store.GetRunningElementIndex(row.nRunPkgIndex, process->szProcessName, row.nInstallId)) {
        SA_ERROR("CMMSysAppElmRunTable::GetNextRegElmRunEntry: unable to determine install ID.", SA_E_FAIL);
        row.nInstallId = 0;
    }
}

}  // namespace

CMMSysAppElmRunTable::CMMSysAppElmRunTable(RegData* store)
    : SysApplTable("sysApplElmRunTable", store, "CMMSysAppElmRunTable", kElmRunSource, 100,
                   sizeof(SysAppElmRunData), TableData::Running) {}

int CMMSysAppElmRunTable::GetAllInstances(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("CMMSysAppElmRunTable::GetAllInstances",
                  "CMMSysAppElmRunTable::GetAllInstances(vector<CSnmpMibInstance*>)");
    if (Store()) Store()->GetAllRunningProcesses(instances);
    return 1;
}

std::unique_ptr<snmpfw::CMMDataElement> CMMSysAppElmRunTable::SearchElement(const std::string& key, int column) {
    SA_ENTER_EXIT("CMMSysAppElmRunTable::SearchElement", "CMMSysAppElmRunTable::SearchElement(%s, %d)", key.c_str(),
                  column);
    std::optional<std::array<int, 3>> numbers =
        ParseThreeNumberKey(key, "CMMSysAppRunTable::ParseKey: invalid arguments");
    if (!numbers) {
        SA_ERROR("SysAppElmRunTable::SearchElement: ParseKey failed!", SA_E_FAIL);
        return nullptr;
    }
    if (!Store()) return nullptr;
    auto row = std::make_unique<SysAppElmRunData>();
    row->nRunPkgIndex = (*numbers)[0];
    row->nRunElmIndex = (*numbers)[1];
    row->nProcessId = (*numbers)[2];
    GetNextRegElmRunEntry(*Store(), *row);
    return row;
}

}  // namespace sysappl
