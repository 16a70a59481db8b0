#include "snmpfw/mm_data.h"


#include "snmpfw/trace.h"
#include "win/text.h"

namespace snmpfw {

void CMMData::SetName(std::u16string_view name) { name_ = win::toUtf8(name); }

int CMMDataCollection::GetValue(int nIndex, const std::string& instanceText, void* out) {
    std::unique_ptr<CMMDataElement> record = SearchElement(instanceText, nIndex);
    if (!record) {
        SNMPFW_TRACE(variant_, SNMP_LOG_TRACE, "CSnmpMMEntity::GetValue: nIndex=[%d] instance=[%s]", nIndex,
                     instanceText.c_str());
        SNMPFW_TRACE_ERROR(variant_, "CSnmpMMEntity::GetValue: SearchElement failed!", 0x80004005);
        return kNoRecord;
    }
    return record->GetValue(nIndex, out);
}

int CMMDataCollection::SetValue(int nIndex, const std::string& instanceText, void* in) {
    std::unique_ptr<CMMDataElement> record = SearchElement(instanceText, nIndex);
    if (!record) {
        SNMPFW_TRACE_ERROR(variant_, "CSnmpMMEntity::SetValue: SearchElement failed!", 0x80004005);
        return 0;
    }
    return record->SetValue(nIndex, in);
}

CMMData* CSnmpMMData::GetElement(std::string_view name) const {
    for (const auto& element : elements_) {
        if (element->GetName() == name) return element.get();
    }
    SNMPFW_TRACE_ERROR(variant_, "CSnmpMMData::GetElement: name not found in elements", 0x80004005);
    return nullptr;
}

int CSnmpMMData::Initialize() {
    int result = 1;
    for (const auto& element : elements_) {
        if (!element->Initialize()) result = 0;
    }
    return result;
}

void CSnmpMMData::ForgetPending() {
    for (const auto& element : elements_) element->ForgetPending();
}

int CSnmpMMClientData::GetAllInstances(std::string_view name, MibInstanceList& instances) {
    CMMData* data = GetElement(name);
    if (!data) {
        SNMPFW_TRACE_ERROR(variant_, "CSnmpMMClientData::GetAllInstances: GetElement failed!", 0x80004005);
        return 0;
    }
    if (variant_.instancesFromCollectionsOnly && !data->IsCollection()) {
        SNMPFW_TRACE_ERROR(variant_, "CSnmpMMEntity::GetAllInstances: IsCollection failed!", 0x80004005);
        return 1;
    }
    return data->GetAllInstances(instances);
}

std::optional<uint64_t> CSnmpMMClientData::InstancesVersion(std::string_view name) const {
    const CMMData* data = GetElement(name);
    return data ? data->InstancesVersion() : std::nullopt;
}

int CSnmpMMClientData::GetValue(std::string_view name, int nIndex, const std::string& instanceText, void* out) {
    CMMData* data = GetElement(name);
    if (!data) {
        SNMPFW_TRACE_ERROR(variant_, "CSnmpMMClientData::GetValue: GetElement failed!", 0x80004005);
        return 0;
    }
    return data->GetValue(nIndex, instanceText, out);
}

int CSnmpMMClientData::SetValue(std::string_view name, int nIndex, const std::string& instanceText, void* in) {
    CMMData* data = GetElement(name);
    if (!data) {
        SNMPFW_TRACE_ERROR(variant_, "CSnmpMMClientData::SetValue: GetElement failed!", 0x80004005);
        return 0;
    }
    return data->SetValue(nIndex, instanceText, in);
}

int CSnmpMMClientData::CheckValue(std::string_view name, int nIndex, const std::string& instanceText, void* in) {
    CMMData* data = GetElement(name);
    return data ? data->CheckValue(nIndex, instanceText, in) : 0;
}

void CSnmpMMClientData::NotePending(std::string_view name, int nIndex, const std::string& instanceText, void* in) {
    if (CMMData* data = GetElement(name)) data->NotePending(nIndex, instanceText, in);
}

}  // namespace snmpfw
