#include "fake_nbrintf.h"

#include <cstring>

#include "nbrintf.h"

namespace linkagent::testing {
namespace {

FakeDriver gFake;

constexpr int32_t kNoDevice = 2;
constexpr int32_t kBadHandle = 6;
constexpr int32_t kRefused = 31;

bool Fail(int32_t* error, int32_t code) {
    if (error) *error = code;
    return false;
}

FakeAdapter* AdapterOf(HANDLE device, int32_t* error) {
    auto index = reinterpret_cast<uintptr_t>(device);
    if (!gFake.present || index == 0 || index > gFake.adapters.size()) {
        Fail(error, kBadHandle);
        return nullptr;
    }
    return &gFake.adapters[index - 1];
}

void Record(const std::string& call, const FakeAdapter* adapter, const std::string& value = "") {
    std::string line = call;
    if (adapter) line += " " + adapter->name;
    if (!value.empty()) line += " " + value;
    gFake.calls.push_back(line);
}

BOOL SetAll(bool start, int32_t* error) {
    if (!gFake.present) return Fail(error, kNoDevice);
    gFake.running = start;
    for (FakeAdapter& adapter : gFake.adapters) adapter.enabled = start;
    Record(start ? "NBRStartAllInterfaces" : "NBRStopAllInterfaces", nullptr);
    return TRUE;
}

BOOL SetValue(HANDLE device, int32_t FakeAdapter::*field, const char* call, int32_t value, int32_t* error) {
    FakeAdapter* adapter = AdapterOf(device, error);
    if (!adapter) return FALSE;
    if (adapter->setFails || value == 0) return Fail(error, kRefused);
    adapter->*field = value;
    Record(call, adapter, std::to_string(value));
    return TRUE;
}

}  // namespace

FakeAdapter& FakeDriver::Adapter(const std::string& name) {
    for (FakeAdapter& adapter : adapters)
        if (adapter.name == name) return adapter;
    return adapters.emplace_back(FakeAdapter{name});
}

FakeDriver& Fake() { return gFake; }
void ResetFake() { gFake = FakeDriver{}; }

}  // namespace linkagent::testing

using namespace linkagent::testing;

extern "C" {

BOOL NBRStopAllInterfaces(int32_t* error) { return SetAll(false, error); }
BOOL NBRStartAllInterfaces(int32_t* error) { return SetAll(true, error); }

HANDLE NBROpenInterfaceHandle(const char* name, int32_t* error) {
    if (!name || !*name) return Fail(error, NBR_E_INVALIDARG), nullptr;
    for (size_t i = 0; gFake.present && i < gFake.adapters.size(); ++i) {
        if (gFake.adapters[i].name != name) continue;
        if (gFake.adapters[i].openFails) break;
        ++gFake.openHandles;
        return reinterpret_cast<HANDLE>(i + 1);
    }
    Fail(error, kNoDevice);
    return nullptr;
}

BOOL NBRCloseInterfaceHandle(HANDLE device, int32_t* error) {
    if (!device) return Fail(error, kBadHandle);
    --gFake.openHandles;
    return TRUE;
}

BOOL NBRStartInterface(HANDLE device, int32_t* error) {
    FakeAdapter* adapter = AdapterOf(device, error);
    if (!adapter) return FALSE;
    adapter->enabled = true;
    Record("NBRStartInterface", adapter);
    return TRUE;
}

BOOL NBRStopInterface(HANDLE device, int32_t* error) {
    FakeAdapter* adapter = AdapterOf(device, error);
    if (!adapter) return FALSE;
    adapter->enabled = false;
    Record("NBRStopInterface", adapter);
    return TRUE;
}

int32_t NBRIsInterfaceEnabled(HANDLE device, int32_t* error) {
    FakeAdapter* adapter = AdapterOf(device, error);
    return adapter && adapter->enabled ? 1 : 0;
}

int32_t NBRGetTransmitFrequency(HANDLE device, int32_t* error) {
    FakeAdapter* adapter = AdapterOf(device, error);
    return adapter ? adapter->interval : 0;
}

BOOL NBRSetTransmitFrequency(HANDLE device, int32_t seconds, int32_t* error) {
    return SetValue(device, &FakeAdapter::interval, "NBRSetTransmitFrequency", seconds, error);
}

int32_t NBRGetHoldTime(HANDLE device, int32_t* error) {
    FakeAdapter* adapter = AdapterOf(device, error);
    return adapter ? adapter->holdTime : 0;
}

BOOL NBRSetHoldTime(HANDLE device, int32_t seconds, int32_t* error) {
    return SetValue(device, &FakeAdapter::holdTime, "NBRSetHoldTime", seconds, error);
}

int32_t NBRGetDeviceNames(char* names, int32_t* error) {
    if (!gFake.present) return Fail(error, kNoDevice), 0;
    std::string list;
    if (gFake.nameList) {
        list = *gFake.nameList;
    } else {
        for (const FakeAdapter& adapter : gFake.adapters) list += adapter.name + " ";
    }
    std::strncpy(names, list.c_str(), NBR_DEVICE_NAMES_BYTES - 1);
    names[NBR_DEVICE_NAMES_BYTES - 1] = '\0';
    int32_t blanks = 0;
    for (const char* at = names; *at; ++at) blanks += *at == ' ';
    return blanks;
}

BOOL NBRGetIPAddress(HANDLE device, uint32_t* address, int32_t* error) {
    FakeAdapter* adapter = AdapterOf(device, error);
    if (!adapter) return FALSE;
    if (adapter->addressFails) return Fail(error, kRefused);
    *address = adapter->address;
    return TRUE;
}

BOOL NBRGetDeviceID(HANDLE device, char* text, int32_t* error) {
    if (!AdapterOf(device, error)) return FALSE;
    std::strncpy(text, gFake.deviceId.c_str(), NBR_DEVICE_ID_BYTES - 1);
    text[NBR_DEVICE_ID_BYTES - 1] = '\0';
    return TRUE;
}

}  // extern "C"
