// nbr.sys's parameters, trace classes, event-log entries and the indications without a Linux source.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "../nbr_ioctl.h"
#include "driver_lab.h"
#include "win/eventlog.h"
#include "win/ndis.h"
#include "win/registry.h"

namespace nbrtest {
namespace {

using namespace std::chrono_literals;

class TraceLines {
public:
    TraceLines() {
        win::kernel::setDebugSink([this](const std::string& text) {
            std::lock_guard lock(lock_);
            text_ += text;
        });
    }
    ~TraceLines() { win::kernel::setDebugSink(nullptr); }
    bool contains(const std::string& part) {
        std::lock_guard lock(lock_);
        return text_.find(part) != std::string::npos;
    }

private:
    std::mutex lock_;
    std::string text_;
};

std::u16string ReadText(const char16_t* key, const char16_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return u"<no key>";
    char16_t text[200] = {};
    DWORD size = sizeof text;
    RegQueryValueExW(opened, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    return text;
}

void SetValue(const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

TEST(DriverSettingsNetns, RegistryParametersTraceClassesAndEventLog) {
    if (!HaveNetnsTools()) GTEST_SKIP() << "needs root and ip";
    Parameters parameters;
    parameters.debugLevel = 31;
    parameters.transmitFrequency = 0;  // refused: the default 60 s stays
    DriverLab lab(parameters);
    const char16_t platform[] = u"Plain text\0";  // REG_SZ: not taken
    SetValue(u"Platform", REG_SZ, platform, sizeof platform);
    const char16_t version[] = u"First\0Second\0";  // REG_MULTI_SZ: the first string
    SetValue(u"Version", REG_MULTI_SZ, version, sizeof version);
    const DWORD one = 1;
    SetValue(u"EventLog", REG_DWORD, &one, sizeof one);
    TraceLines trace;
    ASSERT_TRUE(lab.load());
    Device adapter(lab.adapterDevice());
    char text[64] = {};
    EXPECT_EQ(adapter.control(IOCTL_NBR_GET_PLATFORM_STRING, nullptr, 0, text, sizeof text), 0u);
    EXPECT_STREQ(text, "Win2000 Server");
    DWORD value = 0;
    EXPECT_EQ(adapter.getUlong(IOCTL_NBR_GET_TRANSMIT_FREQUENCY, &value), 0u);
    EXPECT_EQ(value, 60u);
    // Lines name the driver routine they belong to, also when a helper of it writes them.
    EXPECT_TRUE(trace.contains("NBR:GetRegSettings():: Version = First"));
    EXPECT_TRUE(trace.contains("NBR:DispatchCreateClose():: ASSIGNED Read Privileges"))
        << "class 0x4 prints at DebugLevel 31";
    RawPort inject(lab.peer(), lab.peerPort());
    EXPECT_TRUE(WaitFor(
        [&] {
            inject.send(DiscoveryFrame(100, 0x03));
            return trace.contains("NBR:ProtocolReceivePacket():: Not NBR Packet, Rejecting");
        },
        3000));
    lab.peer().ip("link set " + lab.peerPort() + " down");
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(trace.contains("Status = ")) << "class 0x20000 stays silent at DebugLevel 31";
    EXPECT_EQ(ReadText(u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\nbr", u"EventMessageFile"),
              u"%SystemRoot%\\System32\\Drivers\\nbr.sys");
    lab.unload();
    HANDLE log = OpenEventLogW(nullptr, u"System");
    ASSERT_NE(log, nullptr);
    DWORD records = 0;
    GetNumberOfEventLogRecords(log, &records);
    CloseEventLog(log);
    EXPECT_GE(records, 4u) << "loaded, started, media disconnect, stopped, unloaded";
}

TEST(DriverSettingsNetns, HoldTimesAboveTheLongestTimeToLiveGoOutAs255) {
    if (!HaveNetnsTools()) GTEST_SKIP() << "needs root and ip";
    Parameters parameters;
    parameters.holdTime = 300;
    DriverLab lab(parameters);
    RawPort capture(lab.peer(), lab.peerPort());
    ASSERT_TRUE(capture.ok());
    ASSERT_TRUE(lab.load());
    Device control(u"\\\\.\\NBR");
    Device adapter(lab.adapterDevice());
    // The first frame whose time to live is not `previous`, within a few intervals.
    const auto nextTimeToLive = [&](int previous) {
        for (int i = 0; i < 5; ++i) {
            auto frame = capture.nextDiscoveryFrame(3s);
            if (!frame) break;
            if ((*frame)[23] != previous) return int((*frame)[23]);
        }
        return -1;
    };
    EXPECT_EQ(nextTimeToLive(-1), 255) << "registry value 300";
    DWORD value = 0;
    EXPECT_EQ(adapter.getUlong(IOCTL_NBR_GET_HOLD_TIME, &value), 0u);
    EXPECT_EQ(value, 255u);
    const struct {
        const char* name;
        const Device* device;
        DWORD holdTime;
    } rows[] = {{"256 on the control device", &control, 256}, {"300 on the adapter device", &adapter, 300}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(adapter.setUlong(IOCTL_NBR_SET_HOLD_TIME, 30), 0u);
        ASSERT_EQ(nextTimeToLive(255), 30);
        EXPECT_EQ(row.device->setUlong(IOCTL_NBR_SET_HOLD_TIME, row.holdTime), 0u);
        EXPECT_EQ(nextTimeToLive(30), 255);
        EXPECT_EQ(adapter.getUlong(IOCTL_NBR_GET_HOLD_TIME, &value), 0u);
        EXPECT_EQ(value, 255u);
        EXPECT_EQ(StoredParameter(u"HoldTime"), 255u);
    }
}

TEST(DriverSettingsNetns, ResetAndPlugAndPlayIndications) {
    if (!HaveNetnsTools()) GTEST_SKIP() << "needs root and ip";
    DriverLab lab;
    ASSERT_TRUE(lab.load());
    Device adapter(lab.adapterDevice());
    const auto sent = [&] {
        NbrAdapterStatistics value{};
        adapter.control(IOCTL_NBR_GET_ADAPTER_STATISTICS, nullptr, 0, &value, sizeof value);
        return value.FramesSent;
    };
    ASSERT_TRUE(WaitFor([&] { return sent() >= 1; }, 3000));
    win::ndis::indicateStatus(lab.hostPort(), NDIS_STATUS_RESET_START);
    std::this_thread::sleep_for(200ms);  // a send already past its readiness check finishes
    const uint32_t during = sent();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(sent(), during) << "a resetting adapter is not ready";
    win::ndis::indicateStatus(lab.hostPort(), NDIS_STATUS_RESET_END);
    EXPECT_TRUE(WaitFor([&] { return sent() > during; }, 3000));
    EXPECT_EQ(win::ndis::indicatePnPEvent(lab.hostPort(), NetEventSetPower, NetDeviceStateD3), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(win::ndis::indicatePnPEvent(lab.hostPort(), NetEventSetPower, NetDeviceStateD0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(win::ndis::indicatePnPEvent(lab.hostPort(), NetEventQueryRemoveDevice, 0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(win::ndis::indicatePnPEvent(lab.hostPort(), NetEventBindList, 0), STATUS_NOT_SUPPORTED);
}

}  // namespace
}  // namespace nbrtest
