#include "global_data.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "nbr_devices.h"
#include "win/registry.h"
#include "win/snmp.h"

namespace linkagent {
namespace {

const UINT kEntryIds[] = {3};
AsnObjectIdentifier kEntryOid{1, const_cast<UINT*>(kEntryIds)};

constexpr int kRunColumn = 1;
constexpr int kIntervalColumn = 2;
constexpr int kHoldTimeColumn = 3;
constexpr int kDeviceIdColumn = 4;

int32_t gRunState = 0;
std::optional<int32_t> gPendingRunState;  // noted by the SET under way

std::optional<int32_t> ParseDecimal(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// The driver's "TransmitFrequency"; 0 when the key or the value is missing.
int32_t ReadRegistryInterval() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\nbr\\Parameters", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, type = 0, size = sizeof(value);
    LONG status = RegQueryValueExW(key, u"TransmitFrequency", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD ? static_cast<int32_t>(value) : 0;
}

// 1 as soon as one adapter (asked in the driver's order) is sending, else 2; a device that cannot be opened
// ends the search.
int32_t ReadRunState(const std::vector<RWCString>& devices) {
    for (const RWCString& name : devices) {
        AdapterDevice device(name);
        if (!device) break;
        int32_t error = 0;
        if (NBRIsInterfaceEnabled(device.handle(), &error)) return 1;
    }
    return 2;
}

// Whether a column takes the value: run 1 or 2, an interval of 5 to 254 s, a hold time of 10 to 255 s.
bool IsAccepted(int column, int32_t value) {
    switch (column) {
    case kRunColumn:
        return value == 1 || value == 2;
    case kIntervalColumn:
        return value >= 5 && value <= 254;
    case kHoldTimeColumn:
        return value >= 10 && value <= 255;
    default:
        return false;
    }
}

}  // namespace

int32_t RunStateAfterRequest() { return gPendingRunState.value_or(gRunState); }

bool ApplyToAllInterfaces(AllInterfaces what, int32_t value) {
    std::optional<std::vector<RWCString>> devices = ListDevices();
    if (!devices || devices->empty()) return false;
    for (const RWCString& name : *devices) {
        AdapterDevice device(name);
        if (!device) return false;
        int32_t error = 0;
        switch (what) {
        case AllInterfaces::Run:
            return (value ? NBRStartAllInterfaces(&error) : NBRStopAllInterfaces(&error)) && !error;
        case AllInterfaces::Interval:
            NBRSetTransmitFrequency(device.handle(), value, &error);
            break;
        case AllInterfaces::HoldTime:
            NBRSetHoldTime(device.handle(), value, &error);
            break;
        }
        if (error) return false;
    }
    return true;
}

CSnmpNbrGlobalMibEntry::CSnmpNbrGlobalMibEntry(snmpfw::CSnmpImpl* impl)
    : CSnmpMibEntry(impl, &kEntryOid, kGlobalGroupName) {
    addSubEntry(kRunColumn, snmpfw::ACCESS_READ_WRITE, ASN_INTEGER);
    addSubEntry(kIntervalColumn, snmpfw::ACCESS_READ_WRITE, ASN_INTEGER);
    addSubEntry(kHoldTimeColumn, snmpfw::ACCESS_READ_WRITE, ASN_INTEGER);
    addSubEntry(kDeviceIdColumn, snmpfw::ACCESS_READ_ONLY, ASN_OCTETSTRING);
}

void CSnmpNbrGlobalMibEntry::InitializeInstances() {
    Instances().clear();
    for (int column = kRunColumn; column <= kDeviceIdColumn; ++column) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d.0", column);
        AddInstance(text);
    }
}

NbrGlobalData::NbrGlobalData() : CMMDataElement(kGlobalGroupName) {}

void NbrGlobalData::Load() {
    std::optional<std::vector<RWCString>> devices = ListDevices();
    std::vector<RWCString> names = devices.value_or(std::vector<RWCString>{});
    if (!names.empty()) {
        AdapterDevice first(names.front());
        int32_t error = 0;
        if (first) NBRGetDeviceID(first.handle(), deviceId_, &error);
        if (error) deviceId_[0] = '\0';
    }
    runState_ = gRunState = ReadRunState(names);
    interval_ = ReadRegistryInterval();
    if (!devices) {
        holdTime_ = 0;
    } else if (names.empty()) {
        holdTime_ = -1;
    } else {
        AdapterDevice first(names.front());
        int32_t error = 0;
        holdTime_ = first ? NBRGetHoldTime(first.handle(), &error) : -1;
    }
}

int NbrGlobalData::GetValue(int column, void* out) {
    switch (column) {
    case kRunColumn:
        gRunState = runState_;
        *static_cast<int32_t*>(out) = runState_;
        return 1;
    case kIntervalColumn:
        *static_cast<int32_t*>(out) = interval_;
        return 1;
    case kHoldTimeColumn:
        *static_cast<int32_t*>(out) = holdTime_;
        return 1;
    case kDeviceIdColumn:
        std::memcpy(out, deviceId_, std::strlen(deviceId_) + 1);
        return 1;
    default:
        return 0;
    }
}

int NbrGlobalData::SetValue(int column, void* in) {
    switch (column) {
    case kRunColumn:
        runState_ = *static_cast<int32_t*>(in);
        return 1;
    case kIntervalColumn:
        interval_ = *static_cast<int32_t*>(in);
        return 1;
    case kHoldTimeColumn:
        holdTime_ = *static_cast<int32_t*>(in);
        return 1;
    case kDeviceIdColumn:
        std::snprintf(deviceId_, sizeof(deviceId_), "%s", static_cast<const char*>(in));
        return 1;
    default:
        return 0;
    }
}

int NbrGlobalData::ModifyValue(int column, const std::string& text) {
    std::optional<int32_t> value = ParseDecimal(text);
    if (!value || !IsAccepted(column, *value)) return 0;
    switch (column) {
    case kRunColumn:
        if (!ApplyToAllInterfaces(AllInterfaces::Run, *value == 1 ? 1 : 0)) return 0;
        runState_ = gRunState = *value;
        return 1;
    case kIntervalColumn:
        if (!ApplyToAllInterfaces(AllInterfaces::Interval, *value)) return 0;
        interval_ = *value;
        return 1;
    case kHoldTimeColumn:
        if (!ApplyToAllInterfaces(AllInterfaces::HoldTime, *value)) return 0;
        holdTime_ = *value;
        return 1;
    default:
        return 0;
    }
}

int CMMNbrGlobalData::GetValue(int column, const std::string&, void* out) {
    return record_ ? record_->GetValue(column, out) : 0;
}

int CMMNbrGlobalData::SetValue(int column, const std::string&, void* in) {
    if (!record_) return 0;
    char text[16];
    std::snprintf(text, sizeof(text), "%d", *static_cast<int32_t*>(in));
    return record_->ModifyValue(column, text);
}

int CMMNbrGlobalData::CheckValue(int column, const std::string&, void* in) {
    return record_ && IsAccepted(column, *static_cast<int32_t*>(in));
}

void CMMNbrGlobalData::NotePending(int column, const std::string&, void* in) {
    if (column == kRunColumn) gPendingRunState = *static_cast<int32_t*>(in);
}

void CMMNbrGlobalData::ForgetPending() { gPendingRunState.reset(); }

// The group's entry lists its four instances itself.
int CMMNbrGlobalData::GetAllInstances(snmpfw::MibInstanceList&) { return 1; }

int CMMNbrGlobalData::Initialize() {
    record_ = std::make_unique<NbrGlobalData>();
    record_->Load();
    return 1;
}

}  // namespace linkagent
