// A scripted stand-in for NBRIntf.dll: adapters with their addresses and settings, failures on demand, and
// the record of every call that reached a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linkagent::testing {

struct FakeAdapter {
    std::string name;
    uint32_t address = 0;  // first octet lowest
    int32_t interval = 60;
    int32_t holdTime = 180;
    bool enabled = true;
    bool openFails = false;
    bool addressFails = false;
    bool setFails = false;
};

struct FakeDriver {
    bool present = true;
    std::vector<FakeAdapter> adapters;
    std::optional<std::string> nameList;  // replaces the list made of the adapters
    std::string deviceId = "quenta.example";
    bool running = true;                   // last START/STOP of all adapters
    std::vector<std::string> calls;        // "NBRSetHoldTime NBR_a 30", ...
    int openHandles = 0;

    FakeAdapter& Adapter(const std::string& name);
};

// The one fake every nbrintf export works on; Reset() gives a fresh one.
FakeDriver& Fake();
void ResetFake();

}  // namespace linkagent::testing
