// An extension agent that walks the way old agents do, and misbehaves, under 1.3.6.1.4.1.99998.1 (V):
//   GETNEXT before V.1.1.1 answers "no value" with the names V.1 and V.1.1 before the value of V.1.1.1;
//   from V.1.1.1 up to V.2 it answers "no value" with the name it was asked (no progress);
//   from V.2 up to V.3 it answers "no value" one sub-id deeper, without end;
//   from V.3 up to V.4 it answers V.4 with the number of SnmpExtensionQuery calls so far;
//   after that, noSuchName. GET answers V.1.1.1 only.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "win/snmp.h"

namespace {

UINT viewIds[] = {1, 3, 6, 1, 4, 1, 99998, 1};
AsnObjectIdentifier view{8, viewIds};
int32_t queries = 0;

std::vector<UINT> Under(std::initializer_list<UINT> relative) {
    std::vector<UINT> name(viewIds, viewIds + 8);
    name.insert(name.end(), relative);
    return name;
}

void Rename(SnmpVarBind& varbind, const std::vector<UINT>& name) {
    SnmpUtilOidFree(&varbind.name);
    AsnObjectIdentifier source{static_cast<UINT>(name.size()), const_cast<UINT*>(name.data())};
    SnmpUtilOidCpy(&varbind.name, &source);
}

void SetValue(SnmpVarBind& varbind, int32_t number = 11) {
    varbind.value.asnType = ASN_INTEGER;
    varbind.value.asnValue.number = number;
}

AsnInteger32 Next(SnmpVarBind& varbind) {
    std::vector<UINT> name(varbind.name.ids, varbind.name.ids + varbind.name.idLength);
    if (name < Under({1})) {
        Rename(varbind, Under({1}));
    } else if (name < Under({1, 1})) {
        Rename(varbind, Under({1, 1}));
    } else if (name < Under({1, 1, 1})) {
        Rename(varbind, Under({1, 1, 1}));
        SetValue(varbind);
    } else if (name < Under({2})) {
        // no progress: the name stays
    } else if (name < Under({3})) {
        name.push_back(1);
        Rename(varbind, name);
    } else if (name < Under({4})) {
        Rename(varbind, Under({4}));
        SetValue(varbind, queries);
    } else {
        return SNMP_ERRORSTATUS_NOSUCHNAME;
    }
    return SNMP_ERRORSTATUS_NOERROR;
}

}  // namespace

extern "C" {

BOOL SnmpExtensionInit(DWORD, HANDLE* trapEvent, AsnObjectIdentifier* firstView) {
    *trapEvent = nullptr;
    *firstView = view;
    return TRUE;
}

BOOL SnmpExtensionQuery(BYTE code, SnmpVarBindList* list, AsnInteger32* errorStatus, AsnInteger32* errorIndex) {
    ++queries;
    for (UINT i = 0; i < list->len; ++i) {
        SnmpVarBind& varbind = list->list[i];
        AsnInteger32 status = SNMP_ERRORSTATUS_NOSUCHNAME;
        if (code == SNMP_PDU_GETNEXT) {
            status = Next(varbind);
        } else if (code == SNMP_PDU_GET &&
                   std::vector<UINT>(varbind.name.ids, varbind.name.ids + varbind.name.idLength) == Under({1, 1, 1})) {
            SetValue(varbind);
            status = SNMP_ERRORSTATUS_NOERROR;
        }
        if (status != SNMP_ERRORSTATUS_NOERROR) {
            *errorStatus = status;
            *errorIndex = static_cast<AsnInteger32>(i + 1);
            break;
        }
    }
    return TRUE;
}

}  // extern "C"
