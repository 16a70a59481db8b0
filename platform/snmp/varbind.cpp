// Copies and frees of values, variable bindings and binding lists.
#include <cstring>

#include "win/snmp.h"

namespace {

bool holdsOctets(BYTE type) {
    switch (type) {
    case ASN_OCTETSTRING:
    case ASN_BITS:
    case ASN_SEQUENCE:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
        return true;
    default:
        return false;
    }
}

}  // namespace

SNMPAPI SnmpUtilAsnAnyCpy(AsnAny* dst, AsnAny* src) {
    if (!dst || !src) return SNMPAPI_ERROR;
    *dst = *src;
    if (src->asnType == ASN_OBJECTIDENTIFIER) return SnmpUtilOidCpy(&dst->asnValue.object, &src->asnValue.object);
    if (!holdsOctets(src->asnType)) return SNMPAPI_NOERROR;
    const AsnOctetString& from = src->asnValue.string;
    AsnOctetString& to = dst->asnValue.string;
    to.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(from.length));
    if (!to.stream) {
        to.length = 0;
        to.dynamic = FALSE;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return SNMPAPI_ERROR;
    }
    if (from.length) std::memcpy(to.stream, from.stream, from.length);
    to.dynamic = TRUE;
    return SNMPAPI_NOERROR;
}

void SnmpUtilAsnAnyFree(AsnAny* any) {
    if (!any) return;
    if (any->asnType == ASN_OBJECTIDENTIFIER) {
        SnmpUtilOidFree(&any->asnValue.object);
    } else if (holdsOctets(any->asnType) && any->asnValue.string.dynamic) {
        SnmpUtilMemFree(any->asnValue.string.stream);
    }
    std::memset(any, 0, sizeof(*any));
    any->asnType = ASN_NULL;
}

SNMPAPI SnmpUtilVarBindCpy(SnmpVarBind* dst, SnmpVarBind* src) {
    if (!dst || !src) return SNMPAPI_ERROR;
    std::memset(dst, 0, sizeof(*dst));
    if (!SnmpUtilOidCpy(&dst->name, &src->name)) return SNMPAPI_ERROR;
    if (!SnmpUtilAsnAnyCpy(&dst->value, &src->value)) {
        SnmpUtilOidFree(&dst->name);
        std::memset(&dst->value, 0, sizeof(dst->value));
        return SNMPAPI_ERROR;
    }
    return SNMPAPI_NOERROR;
}

void SnmpUtilVarBindFree(SnmpVarBind* vb) {
    if (!vb) return;
    SnmpUtilOidFree(&vb->name);
    SnmpUtilAsnAnyFree(&vb->value);
}

SNMPAPI SnmpUtilVarBindListCpy(SnmpVarBindList* dst, SnmpVarBindList* src) {
    if (!dst || !src) return SNMPAPI_ERROR;
    dst->list = nullptr;
    dst->len = 0;
    if (src->len == 0) return SNMPAPI_NOERROR;
    auto* list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(src->len * sizeof(SnmpVarBind)));
    if (!list) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return SNMPAPI_ERROR;
    }
    dst->list = list;
    for (UINT i = 0; i < src->len; ++i) {
        if (!SnmpUtilVarBindCpy(&list[i], &src->list[i])) {
            SnmpUtilVarBindListFree(dst);
            return SNMPAPI_ERROR;
        }
        dst->len = i + 1;
    }
    return SNMPAPI_NOERROR;
}

void SnmpUtilVarBindListFree(SnmpVarBindList* list) {
    if (!list) return;
    for (UINT i = 0; i < list->len; ++i) SnmpUtilVarBindFree(&list->list[i]);
    SnmpUtilMemFree(list->list);
    list->list = nullptr;
    list->len = 0;
}
