// One table or scalar group of an agent's MIB: its OID under the view, the name of its data object, its
// columns and the instances that exist now.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "snmpfw/mib_instance.h"
#include "win/snmp.h"

namespace snmpfw {

class CSnmpImpl;

constexpr int ACCESS_READ_ONLY = 0;
constexpr int ACCESS_WRITE_ONLY = 1;
constexpr int ACCESS_READ_WRITE = 2;

// One column: its number after the entry's OID, its ASN type and its access.
class CSnmpSubEntry {
public:
    CSnmpSubEntry(int nOctet, BYTE asnType, int access) : nOctet_(nOctet), asnType_(asnType), access_(access) {}
    int GetOctet() const { return nOctet_; }
    BYTE GetType() const { return asnType_; }
    int GetAccess() const { return access_; }
    bool IsReadable() const { return access_ == ACCESS_READ_ONLY || access_ == ACCESS_READ_WRITE; }
    bool IsWritable() const { return access_ == ACCESS_WRITE_ONLY || access_ == ACCESS_READ_WRITE; }

private:
    int nOctet_;
    BYTE asnType_;
    int access_;
};

// A SET runs in three passes: every varbind's value is announced to its data object, then every varbind is
// checked against what the request as a whole would leave, and only then is any written, so that a refused
// SET changes nothing.
enum class SetStep { Announce, Check, Write };

// An object's name split into its column OID (the entry's full OID and the column) and its instance.
struct ObjectName {
    std::vector<UINT> columnOid;
    std::vector<UINT> instance;

    std::vector<UINT> FullName() const;
};

class CSnmpMibEntry {
public:
    CSnmpMibEntry(CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid, std::string_view tableName);
    CSnmpMibEntry(CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid, std::u16string_view tableName);
    virtual ~CSnmpMibEntry() = default;
    CSnmpMibEntry(const CSnmpMibEntry&) = delete;
    CSnmpMibEntry& operator=(const CSnmpMibEntry&) = delete;

    // Reads one value through the agent object: the column is the last sub-id of columnOid (the one before
    // it when the last is 0), the instance goes as dotted text. 0 on failure, else the data object's result.
    virtual int GetValue(AsnObjectIdentifier* columnOid, AsnObjectIdentifier* instance, void* out);
    // Writes one value the same way; the data object's result (0 or kInconsistentValue: refused).
    virtual int SetValue(AsnObjectIdentifier* columnOid, void* in, AsnObjectIdentifier* instance);
    // Whether the data object would take the value, without writing it; answered as SetValue.
    int CheckValue(AsnObjectIdentifier* columnOid, void* in, AsnObjectIdentifier* instance);
    // Tells the data object the value that the request under way would write.
    void NotePending(AsnObjectIdentifier* columnOid, void* in, AsnObjectIdentifier* instance);
    // Rebuilds the instance list from the data object.
    virtual void InitializeInstances();
    // 1 for a group of scalars, whose instances are named column.0.
    virtual int IsScalar() const { return 0; }

    // Columns are declared in ascending number.
    void addSubEntry(int nOctet, int access, BYTE asnType);
    const CSnmpSubEntry* GetSubEntry(int nOctet) const;
    bool IsValidSubEntry(int nOctet) const { return GetSubEntry(nOctet) != nullptr; }
    // Appends a top-level instance node named by dotted text (scalar groups: "column.0").
    void AddInstance(std::string_view dottedText);
    void AddInstance(std::u16string_view dottedText);

    const std::string& TableName() const { return tableName_; }
    // The view followed by the relative OID.
    const std::vector<UINT>& Prefix() const { return prefix_; }

    // ---- Used by the dispatcher ---------------------------------------------------------------------
    // InitializeInstances, then the sorted, unique list of the instances' full names; skipped while the data
    // object reports the same instances version as at the last listing.
    void RefreshInstances();
    // Whether a name falls on a declared column of this entry, and its split.
    bool IsObject(const std::vector<UINT>& name, ObjectName& object) const;
    // Whether an instance exists: one of the instance names, or the single sub-id 0.
    bool IsInstanceValid(const std::vector<UINT>& instance) const;
    // Whether every name under this entry is smaller than `name`.
    bool EndsBefore(const std::vector<UINT>& name) const;
    // The smallest readable object of this entry whose name is greater than `after`. Needs RefreshInstances.
    bool NextObject(const std::vector<UINT>& after, ObjectName& object) const;
    // Performs a GET, GETNEXT (on the object found by NextObject) or SET of one varbind; the SNMP status. A
    // SET's Announce step notes the value with its data object, its Check step answers as its write would;
    // neither writes.
    AsnInteger32 MibFunc(BYTE code, SnmpVarBind* varbind, const ObjectName& object, SetStep step = SetStep::Write);
    // Answers a SET of an instance that IsInstanceValid refused: noSuchName, with the varbind marked
    // noSuchInstance when the column is writable (no SET creates an instance); wrongType first for a value of a
    // type the column never holds.
    AsnInteger32 RefuseMissingInstance(SnmpVarBind* varbind, const ObjectName& object) const;

protected:
    MibInstanceList& Instances() { return instances_; }
    CSnmpImpl* Impl() const { return impl_; }

private:
    CSnmpMibEntry(CSnmpImpl* impl, const AsnObjectIdentifier* relativeOid, std::string tableName);
    bool NextTableObject(std::span<const UINT> relative, ObjectName& object) const;
    bool NextScalarObject(std::span<const UINT> relative, ObjectName& object) const;
    AsnInteger32 ReadValue(const CSnmpSubEntry& column, SnmpVarBind* varbind, const ObjectName& object);
    // Whether the value is of the column's type; traced when not.
    bool HasColumnType(const CSnmpSubEntry& column, const SnmpVarBind& varbind) const;
    AsnInteger32 WriteValue(const CSnmpSubEntry& column, SnmpVarBind* varbind, const ObjectName& object,
                            SetStep step);

    CSnmpImpl* impl_;
    std::vector<UINT> relativeOid_;
    std::vector<UINT> prefix_;
    std::string tableName_;
    MibInstanceList instances_;
    std::vector<std::vector<UINT>> instanceNames_;  // sorted full names of the leaves
    std::optional<uint64_t> listedVersion_;          // instances version of that list
    std::vector<CSnmpSubEntry> columns_;             // ascending column numbers
    std::vector<char> readBuffer_;                   // the string buffer of ReadValue, kept between reads
};

}  // namespace snmpfw
