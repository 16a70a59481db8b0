#include "varbind_bridge.h"

#include <cstring>
#include <limits>
#include <new>

namespace snmpsvc {

std::optional<std::vector<UINT>> ToAgentName(const oid* name, size_t length) {
    std::vector<UINT> ids(length);
    for (size_t i = 0; i < length; ++i) {
        if (name[i] > 0xFFFFFFFFul) return std::nullopt;
        ids[i] = static_cast<UINT>(name[i]);
    }
    return ids;
}

std::vector<oid> ToNetSnmpName(const std::vector<UINT>& name) { return std::vector<oid>(name.begin(), name.end()); }

std::vector<UINT> ToIds(const AsnObjectIdentifier& name) {
    return name.ids ? std::vector<UINT>(name.ids, name.ids + name.idLength) : std::vector<UINT>{};
}

namespace {

bool CopyName(const std::vector<UINT>& ids, AsnObjectIdentifier& name) {
    AsnObjectIdentifier view{static_cast<UINT>(ids.size()), const_cast<UINT*>(ids.data())};
    return SnmpUtilOidCpy(&name, &view);
}

bool CopyOctets(const u_char* bytes, size_t length, AsnOctetString& string) {
    string.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(length)));
    if (!string.stream) return false;
    if (length) std::memcpy(string.stream, bytes, length);
    string.length = static_cast<UINT>(length);
    string.dynamic = TRUE;
    return true;
}

}  // namespace

bool ValueFitsAgents(const netsnmp_variable_list& variable) {
    if (variable.type != ASN_INTEGER) return true;
    long number = *variable.val.integer;
    return number >= std::numeric_limits<AsnInteger32>::min() && number <= std::numeric_limits<AsnInteger32>::max();
}

bool ToAgentVarBind(const netsnmp_variable_list& variable, bool withValue, SnmpVarBind& varbind) {
    auto name = ToAgentName(variable.name, variable.name_length);
    if (!name || !CopyName(*name, varbind.name)) return false;
    varbind.value.asnType = ASN_NULL;
    if (!withValue) return true;
    AsnAny& value = varbind.value;
    switch (variable.type) {
    case ASN_INTEGER:
        if (!ValueFitsAgents(variable)) return false;
        value.asnType = ASN_INTEGER;
        value.asnValue.number = static_cast<AsnInteger32>(*variable.val.integer);
        return true;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
        value.asnType = variable.type;
        value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(*variable.val.integer);
        return true;
    case ASN_COUNTER64:
        value.asnType = ASN_COUNTER64;
        value.asnValue.counter64.u.HighPart = static_cast<DWORD>(variable.val.counter64->high);
        value.asnValue.counter64.u.LowPart = static_cast<DWORD>(variable.val.counter64->low);
        return true;
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_BITS:
        value.asnType = variable.type;
        return CopyOctets(variable.val.string, variable.val_len, value.asnValue.string);
    case ASN_OBJECTIDENTIFIER: {
        auto target = ToAgentName(variable.val.objid, variable.val_len / sizeof(oid));
        value.asnType = ASN_OBJECTIDENTIFIER;
        return target && CopyName(*target, value.asnValue.object);
    }
    case ASN_NULL:
        return true;
    default:
        return false;
    }
}

bool SetNetSnmpValue(netsnmp_variable_list& variable, const AsnAny& value) {
    switch (value.asnType) {
    case ASN_INTEGER: {
        long number = value.asnValue.number;
        return snmp_set_var_typed_value(&variable, ASN_INTEGER, &number, sizeof(number)) == 0;
    }
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32: {
        u_long number = value.asnValue.unsigned32;
        return snmp_set_var_typed_value(&variable, value.asnType, &number, sizeof(number)) == 0;
    }
    case ASN_COUNTER64: {
        counter64 number{value.asnValue.counter64.u.HighPart, value.asnValue.counter64.u.LowPart};
        return snmp_set_var_typed_value(&variable, ASN_COUNTER64, &number, sizeof(number)) == 0;
    }
    case ASN_IPADDRESS:
        if (value.asnValue.string.length != 4) return false;
        [[fallthrough]];
    case ASN_OCTETSTRING:
    case ASN_OPAQUE:
    case ASN_BITS:
        return snmp_set_var_typed_value(&variable, value.asnType, value.asnValue.string.stream,
                                        value.asnValue.string.length) == 0;
    case ASN_OBJECTIDENTIFIER: {
        std::vector<oid> target = ToNetSnmpName(ToIds(value.asnValue.object));
        return snmp_set_var_typed_value(&variable, ASN_OBJECTIDENTIFIER, target.data(),
                                        target.size() * sizeof(oid)) == 0;
    }
    default:
        return false;
    }
}

OwnedVarBindList::OwnedVarBindList(size_t count) {
    if (count == 0) return;
    list_.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(count * sizeof(SnmpVarBind))));
    if (!list_.list) throw std::bad_alloc();
    list_.len = static_cast<UINT>(count);
}

}  // namespace snmpsvc

