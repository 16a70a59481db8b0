// "sysApplMapTable": each running process mapped to the element it runs and that element's application.
#include "agent_trace.h"
#include "tables.h"

namespace sysappl {
namespace {

class SysAppMapData : public snmpfw::CMMDataElement {
public:
    int nMapPkgIndex = 0, nMapElmIndex = 0;

    int GetValue(int nIndex, void* out) override {
        switch (nIndex) {
        case 1: return CopyInteger(nMapElmIndex, out);
        case 2: return CopyInteger(nMapPkgIndex, out);
        default:
            SA_ERROR("SysAppMapData::GetValue: nIndex not found!", SA_E_FAIL);
            return 0;
        }
    }
};

}  // namespace

CMMSysAppMapTable::CMMSysAppMapTable(RegData* store)
    : SysApplTable("sysApplMapTable", store, "CMMSysAppMapTable", 50, sizeof(SysAppMapData),
                   TableData::Running) {}

int CMMSysAppMapTable::GetAllInstances(snmpfw::MibInstanceList& instances) {
    if (Store()) Store()->GetAllMapEntries(instances);
    return 1;
}

std::unique_ptr<snmpfw::CMMDataElement> CMMSysAppMapTable::SearchElement(const std::string& key, int) {
    std::optional<std::array<int, 3>> numbers = ParseThreeNumbers(key);
    if (!numbers) {
        SA_ERROR("CMMSysAppRunTable::ParseKey: invalid arguments", SA_E_FAIL);
        SA_ERROR("SysAppMapTable::SerachElement: ParseKey failed!", SA_E_FAIL);
        return nullptr;
    }
    if (!Store()) return nullptr;
    auto row = std::make_unique<SysAppMapData>();
    row->nMapElmIndex = (*numbers)[2];
    int pkgIndex = 0;
    if (Store()->GetPkgIndex(row->nMapElmIndex, pkgIndex)) row->nMapPkgIndex = pkgIndex;
    return row;
}

}  // namespace sysappl
