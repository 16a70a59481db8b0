#include "snmpfw/snmp_impl.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "snmpfw/oid_text.h"
#include "snmpfw/trace.h"

namespace snmpfw {

CSnmpImpl::CSnmpImpl(const AgentVariant& variant, const AsnObjectIdentifier& view)
    : variant_(variant), view_(ToIds(view)), clientData_(variant) {
    if (variant_.readsTraceSettings) SnmpTraceConfig(variant_);
}

void CSnmpImpl::addSnmpEntry(std::unique_ptr<CSnmpMibEntry> entry, std::unique_ptr<CMMData> data) {
    auto at = std::upper_bound(entries_.begin(), entries_.end(), entry->Prefix(),
                               [](const std::vector<UINT>& prefix, const std::unique_ptr<CSnmpMibEntry>& other) {
                                   return prefix < other->Prefix();
                               });
    entries_.insert(at, std::move(entry));
    clientData_.AddMMEntity(std::move(data));
}

int CSnmpImpl::GetValue(std::string_view name, int nIndex, const std::string& instanceText, void* out) {
    return clientData_.GetValue(name, nIndex, instanceText, out);
}

int CSnmpImpl::SetValue(std::string_view name, int nIndex, const std::string& instanceText, void* in) {
    return clientData_.SetValue(name, nIndex, instanceText, in);
}

int CSnmpImpl::GetAllInstances(std::string_view name, MibInstanceList& instances) {
    return clientData_.GetAllInstances(name, instances);
}

AsnInteger32 CSnmpImpl::ResolveVarBind(SnmpVarBind* varbind, BYTE code) {
    std::vector<UINT> name = ToIds(varbind->name);
    if (code == SNMP_PDU_GETNEXT) return ResolveGetNext(varbind, std::move(name));
    if (code != SNMP_PDU_GET && code != SNMP_PDU_SET) {
        SNMPFW_TRACE_ERROR(variant_, "CSnmpMibEntry::GetObject: PduAction not found!", SNMP_ERRORSTATUS_GENERR);
        return SNMP_ERRORSTATUS_GENERR;
    }
    ObjectName object;
    for (const auto& entry : entries_) {
        if (!entry->IsObject(name, object)) continue;
        entry->RefreshInstances();
        if (!entry->IsInstanceValid(object.instance)) {
            SNMPFW_TRACE_REFUSAL(variant_, "CSnmpMibEntry::GetObject: IsInstanceValid failed!",
                               SNMP_ERRORSTATUS_NOSUCHNAME);
            return SNMP_ERRORSTATUS_NOSUCHNAME;
        }
        return entry->MibFunc(code, varbind, object);
    }
    SNMPFW_TRACE_REFUSAL(variant_, "CSnmpImpl::ResolveVarBind: SNMP_ERRORSTATUS_NOSUCHNAME",
                       SNMP_ERRORSTATUS_NOSUCHNAME);
    if (code == SNMP_PDU_GET) {  // tells an SNMPv2 host that the name is no object at all
        SnmpUtilAsnAnyFree(&varbind->value);
        varbind->value.asnType = SNMP_EXCEPTION_NOSUCHOBJECT;
    }
    return SNMP_ERRORSTATUS_NOSUCHNAME;
}

// The smallest object after the name, over the entries in OID order. An object whose value vanished since
// its entry listed it (no record for its row, or a string read answering no value) is passed over.
AsnInteger32 CSnmpImpl::ResolveGetNext(SnmpVarBind* varbind, std::vector<UINT> after) {
    ObjectName object;
    for (const auto& entry : entries_) {
        if (entry->EndsBefore(after)) continue;  // no need to list its instances
        entry->RefreshInstances();
        while (entry->NextObject(after, object)) {
            AsnInteger32 status = entry->MibFunc(SNMP_PDU_GETNEXT, varbind, object);
            if (status != SNMP_ERRORSTATUS_NOSUCHNAME) return status;
            after = object.FullName();
        }
    }
    SNMPFW_TRACE_REFUSAL(variant_, "CSnmpMibEntry::GetObject: GetNextObject failed!", SNMP_ERRORSTATUS_NOSUCHNAME);
    return SNMP_ERRORSTATUS_NOSUCHNAME;
}

// No exception of an agent's data leaves the export: the varbind that raised it fails with genErr.
AsnInteger32 CSnmpImpl::ResolveVarBindCatching(SnmpVarBind* varbind, BYTE code) {
    try {
        return ResolveVarBind(varbind, code);
    } catch (const std::exception& error) {
        SNMPFW_TRACE_ERROR(variant_, std::string("CSnmpImpl::ResolveVarBind: ") + error.what(),
                           SNMP_ERRORSTATUS_GENERR);
        return SNMP_ERRORSTATUS_GENERR;
    }
}

void CSnmpImpl::RenameToEndOfView(SnmpVarBind* varbind) const {
    std::vector<UINT> end = view_;
    if (!end.empty()) ++end.back();
    SnmpUtilOidFree(&varbind->name);
    varbind->name = ToOid(end);
}

BOOL CSnmpImpl::Query(BYTE code, SnmpVarBindList* list, AsnInteger32* errorStatus, AsnInteger32* errorIndex) {
    if (!list || list->len == 0) return TRUE;
    for (UINT i = 0; i < list->len; ++i) {
        AsnInteger32 status = ResolveVarBindCatching(&list->list[i], code);
        if (status == SNMP_ERRORSTATUS_NOSUCHNAME && code == SNMP_PDU_GETNEXT) {
            status = SNMP_ERRORSTATUS_NOERROR;
            RenameToEndOfView(&list->list[i]);
            if (variant_.endOfViewText) SNMPFW_TRACE(variant_, SNMP_LOG_TRACE, "%s", variant_.endOfViewText);
        }
        if (status != SNMP_ERRORSTATUS_NOERROR) {
            *errorStatus = status;
            *errorIndex = static_cast<AsnInteger32>(i + 1);
            SNMPFW_TRACE_REFUSAL(variant_, variant_.queryErrorText, static_cast<DWORD>(status));
            return TRUE;
        }
    }
    return TRUE;
}

}  // namespace snmpfw
