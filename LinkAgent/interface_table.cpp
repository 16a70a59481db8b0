#include "interface_table.h"

#include <cstdio>

#include "global_data.h"
#include "nbr_devices.h"
#include "win/snmp.h"

namespace linkagent {
namespace {

const UINT kEntryIds[] = {1, 1, 1};
AsnObjectIdentifier kEntryOid{3, const_cast<UINT*>(kEntryIds)};

constexpr int kIfIndexColumn = 1;
constexpr int kEnableColumn = 2;

RWCString DecimalText(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    return text;
}

void WarnNoHandle() { SnmpUtilDbgPrint(SNMP_LOG_WARNING, "Couldn't get interface handle!"); }

}  // namespace

CSnmpNbrInterfaceMibEntry::CSnmpNbrInterfaceMibEntry(snmpfw::CSnmpImpl* impl)
    : CSnmpMibEntry(impl, &kEntryOid, kInterfaceTableName) {
    addSubEntry(kIfIndexColumn, snmpfw::ACCESS_READ_ONLY, ASN_INTEGER);  // no SET changes an ifIndex
    addSubEntry(kEnableColumn, snmpfw::ACCESS_READ_WRITE, ASN_INTEGER);
}

NbrInterfaceData::NbrInterfaceData(const InterfaceInfo& info)
    : CMMDataElement(DecimalText(info.IfIndex()).data()),
      ifIndex_(info.IfIndex()),
      enableState_(info.EnableState()),
      device_(info.GetName()) {}

int NbrInterfaceData::GetValue(int column, void* out) {
    if (column == kIfIndexColumn) {
        *static_cast<int32_t*>(out) = ifIndex_;
        return 1;
    }
    if (column != kEnableColumn) return 0;
    AdapterDevice device(device_);
    if (!device) {
        WarnNoHandle();
        return 0;
    }
    std::optional<int32_t> state = AskEnableState(device.handle());
    if (!state) return 0;
    enableState_ = *state;
    *static_cast<int32_t*>(out) = enableState_;
    return 1;
}

int NbrInterfaceData::Acceptance(int column, void* in) const {
    int32_t value = *static_cast<int32_t*>(in);
    if (column != kEnableColumn || (value != 1 && value != 2)) return 0;
    return RunStateAfterRequest() == 2 ? snmpfw::kInconsistentValue : 1;
}

int NbrInterfaceData::SetValue(int column, void* in) {
    int acceptance = Acceptance(column, in);
    if (acceptance != 1) return acceptance;
    int32_t value = *static_cast<int32_t*>(in);
    AdapterDevice device(device_);
    if (!device) {
        WarnNoHandle();
        return 0;
    }
    if (AskEnableState(device.handle()) == value) {
        enableState_ = value;
        return 1;
    }
    int32_t error = 0;
    BOOL done = value == 1 ? NBRStartInterface(device.handle(), &error) : NBRStopInterface(device.handle(), &error);
    if (!done) return 0;
    enableState_ = value;
    return 1;
}

CMMNbrInterfaceTable::~CMMNbrInterfaceTable() {
    for (uint32_t i = 0; i < records_.length(); ++i) delete records_[i];
}

NbrInterfaceData* CMMNbrInterfaceTable::SearchElement(const std::string& instanceText) const {
    for (uint32_t i = 0; i < records_.length(); ++i)
        if (records_[i]->GetName() == instanceText) return records_[i];
    return nullptr;
}

bool CMMNbrInterfaceTable::AddElement(NbrInterfaceData* record) {
    if (!record) return false;
    records_.append(record);
    return true;
}

int CMMNbrInterfaceTable::GetValue(int column, const std::string& instanceText, void* out) {
    NbrInterfaceData* row = SearchElement(instanceText);
    return row ? row->GetValue(column, out) : 0;
}

int CMMNbrInterfaceTable::SetValue(int column, const std::string& instanceText, void* in) {
    NbrInterfaceData* row = SearchElement(instanceText);
    return row ? row->SetValue(column, in) : 0;
}

int CMMNbrInterfaceTable::CheckValue(int column, const std::string& instanceText, void* in) {
    NbrInterfaceData* row = SearchElement(instanceText);
    return row ? row->Acceptance(column, in) : 0;
}

int CMMNbrInterfaceTable::GetAllInstances(snmpfw::MibInstanceList& instances) {
    for (uint32_t i = 0; i < records_.length(); ++i)
        instances.push_back(std::make_unique<snmpfw::CSnmpMibInstance>(records_[i]->GetName()));
    return 1;
}

int CMMNbrInterfaceTable::Initialize() {
    const CInterfaceList& inventory = CInterfaceList::Instance();
    for (uint32_t i = 0; i < inventory.length(); ++i) AddElement(new NbrInterfaceData(inventory[i]));
    return 1;
}

}  // namespace linkagent
