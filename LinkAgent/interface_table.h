// The discovery MIB's interface table (view.1.1.1): column 1 the ifIndex, column 2 the enable state,
// instance the ifIndex; one row per adapter of the inventory.
#pragma once

#include <cstdint>
#include <string_view>

#include "interface_inventory.h"
#include "rw_cstring.h"
#include "rw_ptr_vector.h"
#include "snmpfw/mib_entry.h"
#include "snmpfw/mm_data.h"

namespace linkagent {

inline constexpr std::string_view kInterfaceTableName = "nbrInterfaceTable";

class CSnmpNbrInterfaceMibEntry : public snmpfw::CSnmpMibEntry {
public:
    explicit CSnmpNbrInterfaceMibEntry(snmpfw::CSnmpImpl* impl);
};

class NbrInterfaceData : public snmpfw::CMMDataElement {
public:
    explicit NbrInterfaceData(const InterfaceInfo& info);

    // Column 1 the ifIndex; column 2 the enable state, asked of the driver.
    int GetValue(int column, void* out) override;
    // Column 2 only: 1 starts the adapter, 2 stops it; refused (snmpfw::kInconsistentValue) while discovery is
    // stopped as a whole, as the SET under way leaves it.
    int SetValue(int column, void* in) override;
    // Whether SetValue takes the value before asking the driver: 1, 0 for a value the column never holds, or
    // snmpfw::kInconsistentValue while discovery is stopped.
    int Acceptance(int column, void* in) const;

private:
    int32_t ifIndex_;
    int32_t enableState_;
    RWCString device_;
};

class CMMNbrInterfaceTable : public snmpfw::CMMData {
public:
    CMMNbrInterfaceTable() : CMMData(kInterfaceTableName) {}
    ~CMMNbrInterfaceTable() override;

    int GetValue(int column, const std::string& instanceText, void* out) override;
    // A missing row (instance 0 among them) refuses the SET.
    int SetValue(int column, const std::string& instanceText, void* in) override;
    int CheckValue(int column, const std::string& instanceText, void* in) override;
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    // One row per inventory entry, in its order.
    int Initialize() override;

    // The first row named exactly by the text; null when none.
    NbrInterfaceData* SearchElement(const std::string& instanceText) const;
    bool AddElement(NbrInterfaceData* record);

private:
    RWPtrVector<NbrInterfaceData> records_;
};

}  // namespace linkagent
