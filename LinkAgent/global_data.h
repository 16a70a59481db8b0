// The discovery MIB's global group (view.3): run (1), message interval (2), hold time (3) and the device
// identifier (4), each with instance 0. Values are read once at initialisation and change only through
// SETs the driver accepted on every adapter.
#pragma once

#include <cstdint>
#include <string_view>
#include <string>

#include "snmpfw/mib_entry.h"
#include "snmpfw/mm_data.h"

namespace linkagent {

inline constexpr std::string_view kGlobalGroupName = "NbrGlobal";

// The run state that the SET under way leaves: the one it writes, else the one last published (1 running,
// 2 stopped, 0 before the global group is initialised). While it is 2 no interface is started or stopped on
// its own.
int32_t RunStateAfterRequest();

enum class AllInterfaces { Run = 1, Interval = 2, HoldTime = 3 };
// Applies one setting to every adapter device (Run: value 1 starts all, 0 stops all, on the control device).
// Fails when the driver lists no adapter or refuses the value on one; adapters handled before keep it.
bool ApplyToAllInterfaces(AllInterfaces what, int32_t value);

class CSnmpNbrGlobalMibEntry : public snmpfw::CSnmpMibEntry {
public:
    explicit CSnmpNbrGlobalMibEntry(snmpfw::CSnmpImpl* impl);
    void InitializeInstances() override;  // 1.0 to 4.0
    int IsScalar() const override { return 1; }
};

class NbrGlobalData : public snmpfw::CMMDataElement {
public:
    NbrGlobalData();

    int GetValue(int column, void* out) override;
    // Stores into the cache only.
    int SetValue(int column, void* in) override;
    // Checks the range, applies the value to the driver and caches it when every adapter took it.
    int ModifyValue(int column, const std::string& text) override;

    // Reads the four values from the driver and the registry.
    void Load();

private:
    int32_t interval_ = 0;
    int32_t runState_ = 0;
    char deviceId_[256] = {};
    int32_t holdTime_ = 0;
};

class CMMNbrGlobalData : public snmpfw::CMMData {
public:
    CMMNbrGlobalData() : CMMData(kGlobalGroupName) {}

    int GetValue(int column, const std::string& instanceText, void* out) override;
    // The 32-bit value as decimal text to the record's ModifyValue.
    int SetValue(int column, const std::string& instanceText, void* in) override;
    // Whether the value is in the column's range; the driver may still refuse it.
    int CheckValue(int column, const std::string& instanceText, void* in) override;
    // Notes the run state the request writes, for RunStateAfterRequest.
    void NotePending(int column, const std::string& instanceText, void* in) override;
    void ForgetPending() override;
    int GetAllInstances(snmpfw::MibInstanceList& instances) override;
    int Initialize() override;

private:
    std::unique_ptr<NbrGlobalData> record_;
};

}  // namespace linkagent
