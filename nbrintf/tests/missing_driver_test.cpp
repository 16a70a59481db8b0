// Every export with no driver running: its failure value and its error, at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "nbrintf.h"
#include "testsupport/scoped_machine_root.h"
#include "win/sync.h"

namespace {

constexpr int32_t kUntouched = 12345;
constexpr int32_t kNoDevice = 2;  // ERROR_FILE_NOT_FOUND

struct Case {
    const char* name;
    std::function<int64_t(int32_t*)> call;  // the export's result as a number
    int32_t error;
};

TEST(MissingDriverTest, EveryExportFailsAtOnceWithItsError) {
    testsupport::ScopedMachineRoot root;
    char names[NBR_DEVICE_NAMES_BYTES] = {};
    char id[NBR_DEVICE_ID_BYTES] = {};
    uint8_t mac[6] = {};
    uint32_t address = 0;
    char frame[64] = {};
    DWORD bytes = 0;
    HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t{0x7777});
    auto handle = [](HANDLE h) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(h)); };
    const Case cases[] = {
        {"NBRStopAllInterfaces", [](int32_t* e) { return NBRStopAllInterfaces(e); }, kNoDevice},
        {"NBRStartAllInterfaces", [](int32_t* e) { return NBRStartAllInterfaces(e); }, kNoDevice},
        {"NBROpenInterfaceHandle", [&](int32_t* e) { return handle(NBROpenInterfaceHandle("NBR_eth0", e)); }, kNoDevice},
        {"NBROpenInterfaceHandleAsync", [&](int32_t* e) { return handle(NBROpenInterfaceHandleAsync("NBR_eth0", e)); },
         kNoDevice},
        {"NBROpenInterfaceHandle empty", [&](int32_t* e) { return handle(NBROpenInterfaceHandle("", e)); },
         NBR_E_INVALIDARG},
        {"NBROpenInterfaceHandle null", [&](int32_t* e) { return handle(NBROpenInterfaceHandle(nullptr, e)); },
         NBR_E_INVALIDARG},
        {"NBRCloseInterfaceHandle", [&](int32_t* e) { return NBRCloseInterfaceHandle(bogus, e); }, 6},
        {"NBRStartInterface", [](int32_t* e) { return NBRStartInterface(nullptr, e); }, NBR_E_INVALIDARG},
        {"NBRStopInterface", [](int32_t* e) { return NBRStopInterface(nullptr, e); }, NBR_E_INVALIDARG},
        {"NBRAreAllInterfacesEnabled", [](int32_t* e) { return NBRAreAllInterfacesEnabled(e); }, 50},
        {"NBRIsInterfaceEnabled", [](int32_t* e) { return NBRIsInterfaceEnabled(nullptr, e); }, NBR_E_INVALIDARG},
        {"NBRGetTransmitFrequency", [](int32_t* e) { return NBRGetTransmitFrequency(nullptr, e); }, NBR_E_INVALIDARG},
        {"NBRGetTransmitFrequency closed", [&](int32_t* e) { return NBRGetTransmitFrequency(bogus, e); }, 6},
        {"NBRSetTransmitFrequency", [](int32_t* e) { return NBRSetTransmitFrequency(nullptr, 30, e); }, NBR_E_INVALIDARG},
        {"NBRGetHoldTime", [](int32_t* e) { return NBRGetHoldTime(nullptr, e); }, NBR_E_INVALIDARG},
        {"NBRSetHoldTime", [](int32_t* e) { return NBRSetHoldTime(nullptr, 30, e); }, NBR_E_INVALIDARG},
        {"NBRGetTotalPacketsSent", [](int32_t* e) { return NBRGetTotalPacketsSent(nullptr, e); }, NBR_E_INVALIDARG},
        {"NBRGetDeviceNames", [&](int32_t* e) { return NBRGetDeviceNames(names, e); }, kNoDevice},
        {"NBRGetDeviceNames null", [](int32_t* e) { return NBRGetDeviceNames(nullptr, e); }, NBR_E_INVALIDARG},
        {"NBRGetMacAddress", [&](int32_t* e) { return NBRGetMacAddress(nullptr, mac, e); }, NBR_E_INVALIDARG},
        {"NBRGetIPAddress", [&](int32_t* e) { return NBRGetIPAddress(bogus, nullptr, e); }, NBR_E_INVALIDARG},
        {"NBRGetIPAddress closed", [&](int32_t* e) { return NBRGetIPAddress(bogus, &address, e); }, 6},
        {"NBRGetDeviceID", [&](int32_t* e) { return NBRGetDeviceID(bogus, nullptr, e); }, NBR_E_INVALIDARG},
        {"NBRGetDeviceID null handle", [&](int32_t* e) { return NBRGetDeviceID(nullptr, id, e); }, 6},
        {"NBRReadPacket", [&](int32_t* e) { return NBRReadPacket(bogus, frame, 0, e); }, NBR_E_INVALIDARG},
        {"NBRReadPacketAsync", [&](int32_t* e) { return handle(NBRReadPacketAsync(nullptr, frame, 64, e)); },
         NBR_E_INVALIDARG},
        {"NBRWritePacket", [&](int32_t* e) { return NBRWritePacket(bogus, nullptr, 64, e); }, NBR_E_INVALIDARG},
        {"NBRWritePacketAsync", [&](int32_t* e) { return handle(NBRWritePacketAsync(bogus, frame, 0, e)); },
         NBR_E_INVALIDARG},
        {"NBRWaitForAsyncIoResult", [&](int32_t* e) { return NBRWaitForAsyncIoResult(nullptr, nullptr, &bytes, 0, e); },
         NBR_E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t error = kUntouched;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(&error), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(c.call(nullptr), 0);  // without an error out-argument as well
    }
}

}  // namespace
