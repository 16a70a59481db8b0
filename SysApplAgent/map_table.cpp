// "sysApplMapTable": each running process mapped to the element it runs and that element's application.
#define SA_SOURCE_FILE sysappl::kMapSource

#include "agent_trace.h"
#include "tables.h"

namespace sysappl {
namespace {

// One row of the map table: column 1 is the element ID and column 2 the package position, which
// stays 0 when no installed package holds the element.
class SysAppMapData : public snmpfw::CMMDataElement {
public:
    int nMapPkgIndex = 0, nMapElmIndex = 0;

    int GetValue(int nIndex, void* out) override {
        SA_ENTER_EXIT("SysAppMapData::GetValue", "SysAppMapData::GetValue(%d, void)", nIndex);
        if (!out) {
            SA_ERROR("SysAppMapData::GetValue: invalid argument", SA_E_FAIL);
            return 0;
        }
        switch (nIndex) {
        case 1: return CopyInteger(nMapElmIndex, out);
        case 2: return CopyInteger(nMapPkgIndex, out);
        default:
            SA_ERROR("SysAppMapData::GetValue: nIndex not found!", SA_E_FAIL);
            return 0;
        }
    }
};

// The package of the element the process runs; a failed lookup leaves 0.
void GetRow(const RegData& store, SysAppMapData& row) {
    SA_ENTER_EXIT("CMMSysAppMapTable::GetRow", "CMMSysAppMapTable::GetRow(%d, SysAppMapData)", row.nMapElmIndex);
    int pkgIndex = 0;
    // Element ID 0 also yields package 0, since the store answers it with 0.
    if (store.GetPkgIndex(row.nMapElmIndex, pkgIndex)) row.nMapPkgIndex = pkgIndex;
}

}  // namespace

CMMSysAppMapTable::CMMSysAppMapTable(RegData* store)
    : SysApplTable("sysApplMapTable", store, "CMMSysAppMapTable", kMapSource, 50,
                   sizeof(SysAppMapData), TableData::Running) {}

int CMMSysAppMapTable::GetAllInstances(snmpfw::MibInstanceList& instances) {
    SA_ENTER_EXIT("CMMSysAppMapTable::GetAllInstances",
                  "CMMSysAppMapTable::GetAllInstances(vector<CSnmpMibInstance*>)");
    if (Store()) Store()->GetAllMapEntries(instances);
    return 1;
}

// Keys come from GetAllMapEntries as "pid.0.elementId", so only the third number is used:
// "1234.0.7" looks up element 7. The row is still returned when the element's package lookup
// fails.
std::unique_ptr<snmpfw::CMMDataElement> CMMSysAppMapTable::SearchElement(const std::string& key, int column) {
    SA_ENTER_EXIT("CMMSysAppMapTable::SearchElement", "CMMSysAppMapTable::SearchElement(%s, %d)", key.c_str(),
                  column);
    std::optional<std::array<int, 3>> numbers =
        ParseThreeNumberKey(key, "CMMSysAppRunTable::ParseKey: invalid arguments");
    if (!numbers) {
        SA_ERROR("SysAppMapTable::SerachElement: ParseKey failed!", SA_E_FAIL);
        return nullptr;
    }
    // Checked after parsing, so a bad key is logged even without a store.
    if (!Store()) return nullptr;
    auto row = std::make_unique<SysAppMapData>();
    row->nMapElmIndex = (*numbers)[2];
    GetRow(*Store(), *row);
    return row;
}

}  // namespace sysappl
