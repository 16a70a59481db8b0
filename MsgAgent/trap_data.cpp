#include "trap_data.h"

#include <cstring>
#include <vector>

#include "snmpfw/oid_text.h"

namespace msgagent {

TrapData::TrapData() : time(std::time(nullptr)) {}

TrapData::~TrapData() { SnmpUtilVarBindListFree(&bindings_); }

SnmpVarBind& TrapData::Append(UINT n) {
    UINT count = bindings_.len + 1;
    bindings_.list = static_cast<SnmpVarBind*>(SnmpUtilMemReAlloc(bindings_.list, count * sizeof(SnmpVarBind)));
    bindings_.len = count;
    SnmpVarBind& binding = bindings_.list[count - 1];
    binding.name = snmpfw::ToOid({1, 3, 6, 1, 4, 1, 9, 9, 385, 1, 3, n});
    return binding;
}

void TrapData::AddInteger(UINT n, AsnInteger32 value) {
    SnmpVarBind& binding = Append(n);
    binding.value.asnType = ASN_INTEGER;
    binding.value.asnValue.number = value;
}

void TrapData::AddOctets(UINT n, std::string_view bytes) {
    SnmpVarBind& binding = Append(n);
    auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(bytes.size())));
    if (!bytes.empty()) std::memcpy(stream, bytes.data(), bytes.size());
    binding.value.asnType = ASN_OCTETSTRING;
    binding.value.asnValue.string = {stream, static_cast<UINT>(bytes.size()), TRUE};
}

}  // namespace msgagent
