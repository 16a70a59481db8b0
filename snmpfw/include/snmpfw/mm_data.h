// Data objects: the tables and groups behind the MIB entries, found by name, and their records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snmpfw/agent_variant.h"
#include "snmpfw/mib_instance.h"

namespace snmpfw {

// GetValue's result for a row that does not exist (any more): the name is no instance, whatever the column's type.
inline constexpr int kNoRecord = -1;
// CheckValue's and SetValue's result for a value the column holds in other circumstances but not now: the state
// the request leaves (its other values included) is against it. SNMP's inconsistentValue, whatever the agent's
// status of a refused SET.
inline constexpr int kInconsistentValue = -2;

// A table or group of values, named exactly like the table name of its entry. `out` of GetValue points to a
// 32-bit integer or to a cleared string buffer; the result is 1 for a value (a NUL-terminated text for
// strings), n > 1 for a string value of n octets, 0 for none, kNoRecord for no such row.
class CMMData {
public:
    CMMData() = default;
    explicit CMMData(std::string_view name) : name_(name) {}
    explicit CMMData(std::u16string_view name) { SetName(name); }
    virtual ~CMMData() = default;
    CMMData(const CMMData&) = delete;
    CMMData& operator=(const CMMData&) = delete;

    const std::string& GetName() const { return name_; }
    void SetName(std::string_view name) { name_ = name; }
    void SetName(std::u16string_view name);

    virtual int GetValue(int nIndex, const std::string& instanceText, void* out) = 0;
    // 0 or kInconsistentValue when the value is refused, another value when it was written.
    virtual int SetValue(int nIndex, const std::string& instanceText, void* in) = 0;
    // Whether SetValue would take the value, without writing it, answered as SetValue does. By default every
    // value passes, and SetValue alone decides.
    virtual int CheckValue(int /*nIndex*/, const std::string& /*instanceText*/, void* /*in*/) { return 1; }
    // A SET notes each of its values here before any is checked, so that CheckValue and SetValue can judge a
    // value against what the other values of the same request would leave; the notes are forgotten when the
    // request ends. By default nothing is noted.
    virtual void NotePending(int /*nIndex*/, const std::string& /*instanceText*/, void* /*in*/) {}
    virtual void ForgetPending() {}
    // Appends one new node per row, in the table's own row order; the caller owns them.
    virtual int GetAllInstances(MibInstanceList& instances) = 0;
    virtual int Initialize() { return 1; }
    // 1 for a table that hands out a record per row (CMMDataCollection).
    virtual int IsCollection() const { return 0; }
    // A number that changes whenever the set of rows changes, so that an entry lists the instances again only
    // then. None (the default): the instances are listed anew for every name that reaches the entry.
    virtual std::optional<uint64_t> InstancesVersion() const { return std::nullopt; }

private:
    std::string name_;
};

// A record of a table: the values of one row by column number.
class CMMDataElement {
public:
    CMMDataElement() = default;
    explicit CMMDataElement(std::string_view name) : name_(name) {}
    virtual ~CMMDataElement() = default;
    CMMDataElement(const CMMDataElement&) = delete;
    CMMDataElement& operator=(const CMMDataElement&) = delete;

    const std::string& GetName() const { return name_; }
    virtual int GetValue(int /*nIndex*/, void* /*out*/) { return 0; }
    virtual int SetValue(int /*nIndex*/, void* /*in*/) { return 0; }
    virtual int ModifyValue(int /*nIndex*/, const std::string& /*text*/) { return 0; }

private:
    std::string name_;
};

// A table that hands out a fresh record per read or write (the system-application agent's tables).
class CMMDataCollection : public CMMData {
public:
    CMMDataCollection(const AgentVariant& variant, std::string_view name) : CMMData(name), variant_(variant) {}

    // A new record for the instance text, or null when the row does not exist.
    virtual std::unique_ptr<CMMDataElement> SearchElement(const std::string& instanceText, int nIndex) = 0;

    // The record's value; kNoRecord when SearchElement found no row.
    int GetValue(int nIndex, const std::string& instanceText, void* out) final;
    int SetValue(int nIndex, const std::string& instanceText, void* in) final;
    int IsCollection() const final { return 1; }

private:
    const AgentVariant& variant_;
};

// The data objects of one agent, in registration order, found by exact name.
class CSnmpMMData {
public:
    explicit CSnmpMMData(const AgentVariant& variant) : variant_(variant) {}

    void AddMMEntity(std::unique_ptr<CMMData> data) { elements_.push_back(std::move(data)); }
    // The first data object with that name (exact bytes); null when none.
    CMMData* GetElement(std::string_view name) const;
    // Initializes every data object in order; 1 only when all succeeded (1 for none).
    int Initialize();
    // Every data object forgets the values noted for the request that ended.
    void ForgetPending();

protected:
    const AgentVariant& variant_;

private:
    std::vector<std::unique_ptr<CMMData>> elements_;
};

// The agent object's view of its data: the three operations by table name.
class CSnmpMMClientData : public CSnmpMMData {
public:
    using CSnmpMMData::CSnmpMMData;

    int GetAllInstances(std::string_view name, MibInstanceList& instances);
    std::optional<uint64_t> InstancesVersion(std::string_view name) const;
    int GetValue(std::string_view name, int nIndex, const std::string& instanceText, void* out);
    int SetValue(std::string_view name, int nIndex, const std::string& instanceText, void* in);
    int CheckValue(std::string_view name, int nIndex, const std::string& instanceText, void* in);
    void NotePending(std::string_view name, int nIndex, const std::string& instanceText, void* in);
};

}  // namespace snmpfw
