#include "snmpfw/mib_entry.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "snmpfw/oid_text.h"
#include "snmpfw/snmp_impl.h"
#include "snmpfw/trace.h"
#include "win/text.h"

namespace snmpfw {
namespace {

bool StartsWith(const std::vector<UINT>& name, const std::vector<UINT>& prefix) {
    return name.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

// The first name of a sorted list greater than `after`.
std::vector<std::vector<UINT>>::const_iterator FirstAfter(const std::vector<std::vector<UINT>>& names,
                                                          std::span<const UINT> after) {
    return std::upper_bound(names.begin(), names.end(), after,
                            [](std::span<const UINT> value, const std::vector<UINT>& name) {
                                return std::lexicographical_compare(value.begin(), value.end(), name.begin(),
                                                                    name.end());
                            });
}

// A non-owning view of a vector as the utility API's OID.
AsnObjectIdentifier View(const std::vector<UINT>& ids) {
    return {static_cast<UINT>(ids.size()), const_cast<UINT*>(ids.data())};
}

// The column a column OID names: its last sub-id, or the one before it when the last is 0.
int ColumnOf(const AsnObjectIdentifier& columnOid) {
    if (columnOid.idLength == 0) return 0;
    UINT last = columnOid.ids[columnOid.idLength - 1];
    if (last == 0 && columnOid.idLength > 1) last = columnOid.ids[columnOid.idLength - 2];
    return static_cast<int>(last);
}

// The column a SET names: the column OID's last sub-id.
int WrittenColumnOf(const AsnObjectIdentifier& columnOid) {
    return columnOid.idLength ? static_cast<int>(columnOid.ids[columnOid.idLength - 1]) : 0;
}

bool IsIntegerType(BYTE type) {
    return type == ASN_INTEGER || type == ASN_COUNTER32 || type == ASN_GAUGE32 || type == ASN_TIMETICKS;
}

void ReplaceName(SnmpVarBind* varbind, const std::vector<UINT>& name) {
    SnmpUtilOidFree(&varbind->name);
    varbind->name = ToOid(name);
}

}  // namespace

std::vector<UINT> ObjectName::FullName() const {
    std::vector<UINT> name = columnOid;
    name.insert(name.end(), instance.begin(), instance.end());
    return name;
}

CSnmpMibEntry::CSnmpMibEntry(CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid, std::string tableName)
    : impl_(impl), relativeOid_(ToIds(*relativeOid)), prefix_(impl->View()), tableName_(std::move(tableName)) {
    prefix_.insert(prefix_.end(), relativeOid_.begin(), relativeOid_.end());
}

CSnmpMibEntry::CSnmpMibEntry(CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid, std::string_view tableName)
    : CSnmpMibEntry(impl, relativeOid, std::string(tableName)) {}

CSnmpMibEntry::CSnmpMibEntry(CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid, std::u16string_view tableName)
    : CSnmpMibEntry(impl, relativeOid, win::toUtf8(tableName)) {}

int CSnmpMibEntry::GetValue(AsnObjectIdentifier* columnOid, AsnObjectIdentifier* instance, void* out) {
    return impl_->GetValue(tableName_, ColumnOf(*columnOid), OidToDottedString(instance->idLength, instance->ids),
                           out);
}

int CSnmpMibEntry::SetValue(AsnObjectIdentifier* columnOid, void* in, AsnObjectIdentifier* instance) {
    return impl_->SetValue(tableName_, WrittenColumnOf(*columnOid),
                           OidToDottedString(instance->idLength, instance->ids), in);
}

int CSnmpMibEntry::CheckValue(AsnObjectIdentifier* columnOid, void* in, AsnObjectIdentifier* instance) {
    return impl_->ClientData().CheckValue(tableName_, WrittenColumnOf(*columnOid),
                                          OidToDottedString(instance->idLength, instance->ids), in);
}

void CSnmpMibEntry::NotePending(AsnObjectIdentifier* columnOid, void* in, AsnObjectIdentifier* instance) {
    impl_->ClientData().NotePending(tableName_, WrittenColumnOf(*columnOid),
                                    OidToDottedString(instance->idLength, instance->ids), in);
}

void CSnmpMibEntry::InitializeInstances() {
    instances_.clear();
    impl_->GetAllInstances(tableName_, instances_);
}

void CSnmpMibEntry::addSubEntry(int nOctet, int access, BYTE asnType) {
    if (impl_->Variant().trace == TraceSink::Log4cxx)  // MsgAgent's detail line
        SNMPFW_TRACE(impl_->Variant(), SNMP_LOG_TRACE, "nOctet = %d; Access = %d; Type=%d", nOctet, access, asnType);
    auto at = std::upper_bound(columns_.begin(), columns_.end(), nOctet,
                               [](int number, const CSnmpSubEntry& column) { return number < column.GetOctet(); });
    columns_.insert(at, CSnmpSubEntry(nOctet, asnType, access));
}

const CSnmpSubEntry* CSnmpMibEntry::GetSubEntry(int nOctet) const {
    auto at = std::lower_bound(columns_.begin(), columns_.end(), nOctet,
                               [](const CSnmpSubEntry& column, int number) { return column.GetOctet() < number; });
    return (at != columns_.end() && at->GetOctet() == nOctet) ? &*at : nullptr;
}

void CSnmpMibEntry::AddInstance(std::string_view dottedText) {
    instances_.push_back(std::make_unique<CSnmpMibInstance>(dottedText));
}

void CSnmpMibEntry::AddInstance(std::u16string_view dottedText) {
    instances_.push_back(std::make_unique<CSnmpMibInstance>(dottedText));
}

void CSnmpMibEntry::RefreshInstances() {
    std::optional<uint64_t> version = impl_->ClientData().InstancesVersion(tableName_);
    if (version && version == listedVersion_) return;
    listedVersion_ = version;
    InitializeInstances();
    instanceNames_.clear();
    std::vector<UINT> path;
    for (const auto& node : instances_) node->CollectLeaves(path, instanceNames_);
    std::erase_if(instanceNames_, [](const std::vector<UINT>& name) { return name.empty(); });
    if (!std::is_sorted(instanceNames_.begin(), instanceNames_.end())) std::sort(instanceNames_.begin(), instanceNames_.end());
    instanceNames_.erase(std::unique(instanceNames_.begin(), instanceNames_.end()), instanceNames_.end());
}

bool CSnmpMibEntry::IsObject(const std::vector<UINT>& name, ObjectName& object) const {
    if (!StartsWith(name, prefix_) || name.size() == prefix_.size()) return false;
    if (!IsValidSubEntry(static_cast<int>(name[prefix_.size()]))) {
        SNMPFW_TRACE_REFUSAL(impl_->Variant(), "CSnmpMibEntry::IsObject: IsValidSubEntry failed!", 0x80004005);
        return false;
    }
    object.columnOid.assign(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(prefix_.size()) + 1);
    object.instance.assign(name.begin() + static_cast<std::ptrdiff_t>(prefix_.size()) + 1, name.end());
    return true;
}

// A scalar's only instance is 0; a table's instances are the listed ones (0 included only when listed).
bool CSnmpMibEntry::IsInstanceValid(const std::vector<UINT>& instance) const {
    if (IsScalar()) return instance.size() == 1 && instance[0] == 0;
    if (instanceNames_.empty()) {
        SNMPFW_TRACE_REFUSAL(impl_->Variant(), "CSnmpMibEntry::IsInstanceValid: MibInstances.size()==0", 0x80004005);
        return false;
    }
    return std::binary_search(instanceNames_.begin(), instanceNames_.end(), instance);
}

bool CSnmpMibEntry::EndsBefore(const std::vector<UINT>& name) const {
    return !StartsWith(name, prefix_) && !std::lexicographical_compare(name.begin(), name.end(), prefix_.begin(),
                                                                       prefix_.end());
}

bool CSnmpMibEntry::NextObject(const std::vector<UINT>& after, ObjectName& object) const {
    std::span<const UINT> relative;
    if (StartsWith(after, prefix_)) {
        relative = std::span<const UINT>(after).subspan(prefix_.size());
    } else if (EndsBefore(after)) {
        return false;
    }
    return IsScalar() ? NextScalarObject(relative, object) : NextTableObject(relative, object);
}

bool CSnmpMibEntry::NextTableObject(std::span<const UINT> relative, ObjectName& object) const {
    if (instanceNames_.empty()) return false;
    for (const CSnmpSubEntry& column : columns_) {
        if (!column.IsReadable()) continue;
        UINT number = static_cast<UINT>(column.GetOctet());
        auto next = instanceNames_.begin();
        if (!relative.empty()) {
            if (number < relative[0]) continue;
            if (number == relative[0]) {
                next = FirstAfter(instanceNames_, relative.subspan(1));
                if (next == instanceNames_.end()) continue;
            }
        }
        object.columnOid = prefix_;
        object.columnOid.push_back(number);
        object.instance = *next;
        return true;
    }
    return false;
}

bool CSnmpMibEntry::NextScalarObject(std::span<const UINT> relative, ObjectName& object) const {
    for (auto next = FirstAfter(instanceNames_, relative); next != instanceNames_.end(); ++next) {
        const CSnmpSubEntry* column = GetSubEntry(static_cast<int>((*next)[0]));
        if (next->size() < 2 || !column || !column->IsReadable()) continue;
        object.columnOid = prefix_;
        object.columnOid.push_back((*next)[0]);
        object.instance.assign(next->begin() + 1, next->end());
        return true;
    }
    return false;
}

AsnInteger32 CSnmpMibEntry::MibFunc(BYTE code, SnmpVarBind* varbind, const ObjectName& object, SetStep step) {
    const CSnmpSubEntry* column = GetSubEntry(static_cast<int>(object.columnOid.back()));
    if (!column) {
        SNMPFW_TRACE_ERROR(impl_->Variant(), "CSnmpMibEntry::MibFunc: pSubEntry==NULL", SNMP_ERRORSTATUS_GENERR);
        return SNMP_ERRORSTATUS_GENERR;
    }
    switch (code) {
    case SNMP_PDU_GETNEXT:
        ReplaceName(varbind, object.FullName());
        return ReadValue(*column, varbind, object);
    case SNMP_PDU_GET:
        if (!column->IsReadable()) {
            SNMPFW_TRACE_REFUSAL(impl_->Variant(), "CSnmpMibEntry::GetObject: GetSubEntry,GetAccess failed!",
                               SNMP_ERRORSTATUS_NOSUCHNAME);
            return SNMP_ERRORSTATUS_NOSUCHNAME;
        }
        return ReadValue(*column, varbind, object);
    case SNMP_PDU_SET:
        return WriteValue(*column, varbind, object, step);
    default:
        SNMPFW_TRACE_ERROR(impl_->Variant(), "CSnmpMibEntry::MibFunc: default!", SNMP_ERRORSTATUS_GENERR);
        return SNMP_ERRORSTATUS_GENERR;
    }
}

AsnInteger32 CSnmpMibEntry::ReadValue(const CSnmpSubEntry& column, SnmpVarBind* varbind, const ObjectName& object) {
    AsnObjectIdentifier columnOid = View(object.columnOid);
    AsnObjectIdentifier instance = View(object.instance);
    SnmpUtilAsnAnyFree(&varbind->value);
    BYTE type = column.GetType();
    if (IsIntegerType(type)) {
        int32_t value = 0;
        int result = GetValue(&columnOid, &instance, &value);
        if (result == kNoRecord) return SNMP_ERRORSTATUS_NOSUCHNAME;
        if (!result) {
            SNMPFW_TRACE_ERROR(impl_->Variant(), "CSnmpMibEntry::MibFunc: GetValue failed!", SNMP_ERRORSTATUS_GENERR);
            return SNMP_ERRORSTATUS_GENERR;
        }
        varbind->value.asnType = type;
        varbind->value.asnValue.number = value;
        return SNMP_ERRORSTATUS_NOERROR;
    }
    if (type != ASN_OCTETSTRING && type != ASN_IPADDRESS) {
        SNMPFW_TRACE_ERROR(impl_->Variant(), "CSnmpMibEntry::MibFunc: default!", SNMP_ERRORSTATUS_GENERR);
        return SNMP_ERRORSTATUS_GENERR;
    }
    size_t capacity = impl_->Variant().readBufferBytes;
    std::vector<char>& buffer = readBuffer_;
    buffer.assign(capacity, '\0');
    int result = GetValue(&columnOid, &instance, buffer.data());
    if (result == 0 || result == kNoRecord) return SNMP_ERRORSTATUS_NOSUCHNAME;
    size_t length = result == 1 ? strnlen(buffer.data(), capacity) : static_cast<size_t>(result);
    if (result < 0 || length > capacity || (type == ASN_IPADDRESS && length != 4)) {
        SNMPFW_TRACE_ERROR(impl_->Variant(), "CSnmpMibEntry::MibFunc: value length out of range",
                           static_cast<DWORD>(result));
        return SNMP_ERRORSTATUS_GENERR;
    }
    auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(length)));
    if (!stream) {
        SNMPFW_TRACE_ERROR(impl_->Variant(), "CSnmpMibEntry::MibFunc: VarBind->value.asnValue is NULL",
                           SNMP_ERRORSTATUS_GENERR);
        return SNMP_ERRORSTATUS_GENERR;
    }
    std::memcpy(stream, buffer.data(), length);
    varbind->value.asnType = type;
    varbind->value.asnValue.string = {stream, static_cast<UINT>(length), TRUE};
    return SNMP_ERRORSTATUS_NOERROR;
}

bool CSnmpMibEntry::HasColumnType(const CSnmpSubEntry& column, const SnmpVarBind& varbind) const {
    if (varbind.value.asnType == column.GetType()) return true;
    SNMPFW_TRACE_REFUSAL(impl_->Variant(), "CSnmpMibEntry::MibFunc: pSubEntry->GetType incorrect!",
                         SNMP_ERRORSTATUS_WRONGTYPE);
    return false;
}

AsnInteger32 CSnmpMibEntry::RefuseMissingInstance(SnmpVarBind* varbind, const ObjectName& object) const {
    const CSnmpSubEntry* column = GetSubEntry(static_cast<int>(object.columnOid.back()));
    if (!column->IsWritable()) return SNMP_ERRORSTATUS_NOSUCHNAME;
    if (!HasColumnType(*column, *varbind)) return SNMP_ERRORSTATUS_WRONGTYPE;
    // tells an SNMPv2 host that the name is an instance a writable object lacks, which no SET creates
    SnmpUtilAsnAnyFree(&varbind->value);
    varbind->value.asnType = SNMP_EXCEPTION_NOSUCHINSTANCE;
    return SNMP_ERRORSTATUS_NOSUCHNAME;
}

AsnInteger32 CSnmpMibEntry::WriteValue(const CSnmpSubEntry& column, SnmpVarBind* varbind, const ObjectName& object,
                                       SetStep step) {
    const AgentVariant& variant = impl_->Variant();
    if (!column.IsWritable()) {
        SNMPFW_TRACE_REFUSAL(variant, "CSnmpMibEntry::MibFunc: pSubEntry->GetAccess not writable!",
                           SNMP_ERRORSTATUS_NOSUCHNAME);
        return SNMP_ERRORSTATUS_NOSUCHNAME;
    }
    if (!HasColumnType(column, *varbind)) return SNMP_ERRORSTATUS_WRONGTYPE;
    int32_t number = 0;
    std::vector<char> text;
    void* in = nullptr;
    switch (column.GetType()) {
    case ASN_INTEGER:
    case ASN_COUNTER32:
    case ASN_GAUGE32:
        number = varbind->value.asnValue.number;
        in = &number;
        break;
    case ASN_OCTETSTRING: {
        const AsnOctetString& octets = varbind->value.asnValue.string;
        if (octets.length >= variant.writeBufferBytes) {
            SNMPFW_TRACE_ERROR(variant, "CSnmpMibEntry::MibFunc: value too long", octets.length);
            return SNMP_ERRORSTATUS_BADVALUE;
        }
        text.assign(variant.writeBufferBytes, '\0');
        if (octets.length) std::memcpy(text.data(), octets.stream, octets.length);
        in = text.data();
        break;
    }
    default:
        SNMPFW_TRACE_ERROR(variant, "CSnmpMibEntry::MibFunc: default!", SNMP_ERRORSTATUS_GENERR);
        return SNMP_ERRORSTATUS_GENERR;
    }
    AsnObjectIdentifier columnOid = View(object.columnOid);
    AsnObjectIdentifier instance = View(object.instance);
    if (step == SetStep::Announce) {
        NotePending(&columnOid, in, &instance);
        return SNMP_ERRORSTATUS_NOERROR;
    }
    int result = step == SetStep::Check ? CheckValue(&columnOid, in, &instance) : SetValue(&columnOid, in, &instance);
    if (result == 0 || result == kInconsistentValue) {
        if (variant.refusedIntegerSet && in == &number) variant.refusedIntegerSet(number);
        AsnInteger32 status =
            result == kInconsistentValue ? SNMP_ERRORSTATUS_INCONSISTENTVALUE : variant.refusedSetStatus;
        SNMPFW_TRACE_ERROR(variant, "CSnmpMibEntry::MibFunc: MibPtr->SetValue failed!", static_cast<DWORD>(status));
        return status;
    }
    return SNMP_ERRORSTATUS_NOERROR;
}

}  // namespace snmpfw
