// Object identifier routines of the SNMP utility API.
#include <algorithm>
#include <cstring>
#include <string>

#include "win/snmp.h"

namespace {

std::string dotted(const AsnObjectIdentifier& oid) {
    std::string text;
    for (UINT i = 0; i < oid.idLength; ++i) {
        if (i) text += '.';
        text += std::to_string(oid.ids[i]);
    }
    return text;
}

}  // namespace

SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* dst, AsnObjectIdentifier* src) {
    if (!dst || !src) return SNMPAPI_ERROR;
    dst->idLength = 0;
    dst->ids = nullptr;
    if (src->idLength == 0) return SNMPAPI_NOERROR;
    auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(src->idLength * sizeof(UINT)));
    if (!ids) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return SNMPAPI_ERROR;
    }
    std::memcpy(ids, src->ids, src->idLength * sizeof(UINT));
    dst->ids = ids;
    dst->idLength = src->idLength;
    return SNMPAPI_NOERROR;
}

SNMPAPI SnmpUtilOidAppend(AsnObjectIdentifier* dst, AsnObjectIdentifier* src) {
    if (!dst || !src) return SNMPAPI_ERROR;
    if (src->idLength == 0) return SNMPAPI_NOERROR;
    UINT length = dst->idLength + src->idLength;
    auto* ids = static_cast<UINT*>(SnmpUtilMemReAlloc(dst->ids, length * sizeof(UINT)));
    if (!ids) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return SNMPAPI_ERROR;
    }
    std::memcpy(ids + dst->idLength, src->ids, src->idLength * sizeof(UINT));
    dst->ids = ids;
    dst->idLength = length;
    return SNMPAPI_NOERROR;
}

SNMPAPI SnmpUtilOidNCmp(AsnObjectIdentifier* a, AsnObjectIdentifier* b, UINT n) {
    UINT common = std::min({a->idLength, b->idLength, n});
    for (UINT i = 0; i < common; ++i) {
        if (a->ids[i] != b->ids[i]) return a->ids[i] < b->ids[i] ? -1 : 1;
    }
    UINT lengthA = std::min(a->idLength, n);
    UINT lengthB = std::min(b->idLength, n);
    return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

SNMPAPI SnmpUtilOidCmp(AsnObjectIdentifier* a, AsnObjectIdentifier* b) {
    return SnmpUtilOidNCmp(a, b, std::max(a->idLength, b->idLength));
}

void SnmpUtilOidFree(AsnObjectIdentifier* oid) {
    if (!oid) return;
    SnmpUtilMemFree(oid->ids);
    oid->ids = nullptr;
    oid->idLength = 0;
}

LPSTR SnmpUtilOidToA(AsnObjectIdentifier* oid) {
    thread_local std::string text;
    text = (oid && oid->idLength) ? dotted(*oid) : "<null oid>";
    return text.data();
}

BOOL SnmpMgrOidToStr(AsnObjectIdentifier* oid, LPSTR* text) {
    if (!oid || !text) return FALSE;
    std::string value = dotted(*oid);
    auto* copy = static_cast<char*>(SnmpUtilMemAlloc(static_cast<UINT>(value.size() + 1)));
    if (!copy) return FALSE;
    std::memcpy(copy, value.c_str(), value.size() + 1);
    *text = copy;
    return TRUE;
}
