#include "snmpfw/snmp_impl.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "snmpfw/oid_text.h"
#include "snmpfw/trace.h"

namespace snmpfw {
namespace {

// No exception of an agent's data leaves the export: the varbind or object whose data raised it fails with
// genErr.
template <class Step>
AsnInteger32 Guarded(const AgentVariant& variant, Step step) {
    try {
        return step();
    } catch (const std::exception& error) {
        SNMPFW_TRACE_ERROR(variant, std::string("CSnmpImpl::ResolveVarBind: ") + error.what(), SNMP_ERRORSTATUS_GENERR);
        return SNMP_ERRORSTATUS_GENERR;
    }
}

}  // namespace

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

AsnInteger32 CSnmpImpl::ResolveVarBind(SnmpVarBind* varbind, BYTE code, SetStep step) {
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
            return code == SNMP_PDU_SET ? entry->RefuseMissingInstance(varbind, object) : SNMP_ERRORSTATUS_NOSUCHNAME;
        }
        return entry->MibFunc(code, varbind, object, step);
    }
    SNMPFW_TRACE_REFUSAL(variant_, "CSnmpImpl::ResolveVarBind: SNMP_ERRORSTATUS_NOSUCHNAME",
                       SNMP_ERRORSTATUS_NOSUCHNAME);
    if (code == SNMP_PDU_GET) {  // tells an SNMPv2 host that the name is no object at all
        SnmpUtilAsnAnyFree(&varbind->value);
        varbind->value.asnType = SNMP_EXCEPTION_NOSUCHOBJECT;
    }
    return SNMP_ERRORSTATUS_NOSUCHNAME;
}

// The smallest object after the name that has a value now, over the entries in OID order. An object without
// one is passed over, so that one unreadable object never ends a walk: its row vanished since its entry
// listed it, a string read answers no value, or its data cannot be read at the moment (a GET of it answers
// the error).
AsnInteger32 CSnmpImpl::ResolveGetNext(SnmpVarBind* varbind, std::vector<UINT> after) {
    ObjectName object;
    for (const auto& entry : entries_) {
        if (entry->EndsBefore(after)) continue;  // no need to list its instances
        entry->RefreshInstances();
        while (entry->NextObject(after, object)) {
            AsnInteger32 status =
                Guarded(variant_, [&] { return entry->MibFunc(SNMP_PDU_GETNEXT, varbind, object); });
            if (status == SNMP_ERRORSTATUS_NOERROR) return status;
            after = object.FullName();
        }
    }
    SNMPFW_TRACE_REFUSAL(variant_, "CSnmpMibEntry::GetObject: GetNextObject failed!", SNMP_ERRORSTATUS_NOSUCHNAME);
    return SNMP_ERRORSTATUS_NOSUCHNAME;
}

void CSnmpImpl::RenameToEndOfView(SnmpVarBind* varbind) const {
    std::vector<UINT> end = view_;
    if (!end.empty()) ++end.back();
    SnmpUtilOidFree(&varbind->name);
    varbind->name = ToOid(end);
}

bool CSnmpImpl::ResolveVarBinds(BYTE code, SetStep step, SnmpVarBindList* list, AsnInteger32* errorStatus,
                                AsnInteger32* errorIndex) {
    for (UINT i = 0; i < list->len; ++i) {
        AsnInteger32 status = Guarded(variant_, [&] { return ResolveVarBind(&list->list[i], code, step); });
        if (status == SNMP_ERRORSTATUS_NOSUCHNAME && code == SNMP_PDU_GETNEXT) {
            status = SNMP_ERRORSTATUS_NOERROR;
            RenameToEndOfView(&list->list[i]);
            if (variant_.endOfViewText) SNMPFW_TRACE(variant_, SNMP_LOG_TRACE, "%s", variant_.endOfViewText);
        }
        *errorStatus = status;
        if (status != SNMP_ERRORSTATUS_NOERROR) {
            *errorIndex = static_cast<AsnInteger32>(i + 1);
            SNMPFW_TRACE_REFUSAL(variant_, variant_.queryErrorText, static_cast<DWORD>(status));
            return false;
        }
        // No pause between varbinds: the host serves one request at a time, so a pause would stall every manager.
    }
    return true;
}

BOOL CSnmpImpl::Query(BYTE code, SnmpVarBindList* list, AsnInteger32* errorStatus, AsnInteger32* errorIndex) {
    if (!list || list->len == 0) return TRUE;
    if (code != SNMP_PDU_SET) {
        ResolveVarBinds(code, SetStep::Write, list, errorStatus, errorIndex);
        return TRUE;
    }
    for (SetStep step : {SetStep::Announce, SetStep::Check, SetStep::Write}) {
        if (!ResolveVarBinds(code, step, list, errorStatus, errorIndex)) break;
    }
    clientData_.ForgetPending();
    return TRUE;
}

}  // namespace snmpfw
