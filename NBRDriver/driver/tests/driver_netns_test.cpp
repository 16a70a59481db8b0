// nbr.sys in a driver host inside a network namespace, judged by frames on the peer end of its veth pair.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "../nbr_ioctl.h"
#include "driver_lab.h"
#include "golden_frames.h"
#include "win/files.h"
#include "win/ndis.h"
#include "win/sync.h"
#include "win/text.h"

namespace nbrtest {
namespace {

using namespace std::chrono_literals;

// Win32 errors that the device calls below are expected to return.
constexpr DWORD ERROR_INVALID_FUNCTION_ = 1;
constexpr DWORD ERROR_GEN_FAILURE_ = 31;
constexpr DWORD ERROR_NOT_SUPPORTED_ = 50;
constexpr DWORD ERROR_INVALID_USER_BUFFER_ = 1784;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES_ = 1450;

// A macro, not a function, so GTEST_SKIP returns from the test body itself.
#define REQUIRE_NETNS() \
    if (!HaveNetnsTools()) GTEST_SKIP() << "needs root and ip";

// Counts the entries of /proc/self/task, one for each thread of this process, skipping names that
// start with a dot. Returns 0 when the directory cannot be opened.
size_t ThreadCount() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// The parameter switches win::ndis to pending completions, so each test runs once with immediate
// completions and once with pending ones.
class DriverNetns : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { win::ndis::setForcePending(GetParam()); }
    void TearDown() override { win::ndis::setForcePending(false); }
};

// Names the two instances Immediate and Pending after the parameter.
INSTANTIATE_TEST_SUITE_P(Completions, DriverNetns, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pending" : "Immediate"; });

TEST_P(DriverNetns, SendsAtOnceEveryIntervalAndAFinalFrameAtStop) {
    REQUIRE_NETNS();
    DriverLab lab;
    RawPort capture(lab.peer(), lab.peerPort());
    ASSERT_TRUE(capture.ok());
    ASSERT_TRUE(lab.load());
    const std::vector<uint8_t> mac = MacOf(lab.host(), lab.hostPort());

    // The first frame goes out at once after the bind.
    auto first = capture.nextDiscoveryFrame(3s);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, GoldenFrame(mac, Golden::Periodic));
    const auto sentAt = std::chrono::steady_clock::now();
    auto second = capture.nextDiscoveryFrame(3s);
    ASSERT_TRUE(second);
    const auto gap = std::chrono::steady_clock::now() - sentAt;
    // With the default 1-second interval, the second frame comes more than 500 ms after the first.
    EXPECT_GT(gap, 500ms);
    // Periodic frames repeat byte for byte.
    EXPECT_EQ(*second, *first);

    Device control(u"\\\\.\\NBR");
    ASSERT_TRUE(control.ok());
    // A stop through the control device sends one final frame.
    EXPECT_EQ(control.control(IOCTL_NBR_STOP, nullptr, 0, nullptr, 0), 0u);
    auto last = capture.nextDiscoveryFrame(3s);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, GoldenFrame(mac, Golden::Final));
    EXPECT_FALSE(capture.nextDiscoveryFrame(1500ms)) << "a stopped adapter stays silent";

    // An identifier of odd length makes the protocol part odd: the checksum rule's other branch.
    HKEY tcpip = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0, KEY_ALL_ACCESS,
                  &tcpip);
    const std::u16string host = u"srv12";
    // 12 bytes: "srv12" is 5 UTF-16 characters plus the NUL.
    RegSetValueExW(tcpip, u"Hostname", 0, REG_SZ, reinterpret_cast<const BYTE*>(host.c_str()), 12);
    RegCloseKey(tcpip);
    char id[100] = {};
    DWORD returned = 0;
    // The id is read again from the registry and joins hostname and domain with a dot.
    EXPECT_EQ(control.control(IOCTL_NBR_GET_DEVICE_ID, nullptr, 0, id, sizeof id, &returned), 0u);
    EXPECT_STREQ(id, "srv12.example.com");
    // A start puts the new id into the next frame.
    EXPECT_EQ(control.control(IOCTL_NBR_START, nullptr, 0, nullptr, 0), 0u);
    auto odd = capture.nextDiscoveryFrame(3s);
    ASSERT_TRUE(odd);
    EXPECT_EQ(*odd, GoldenFrame(mac, Golden::OddLength));

    lab.unload();
    EXPECT_TRUE(win::kernel::poolUsage().empty());
}

TEST_P(DriverNetns, ReaderGetsDiscoveryFramesOnly) {
    REQUIRE_NETNS();
    DriverLab lab;
    RawPort inject(lab.peer(), lab.peerPort());
    ASSERT_TRUE(lab.load());
    Device reader(lab.adapterDevice(), true);
    Device other(lab.adapterDevice(), true);
    ASSERT_TRUE(reader.ok() && other.ok());
    {
        // A second open of the same adapter may not read. ReadFile itself fails with
        // ERROR_NOT_SUPPORTED, so the read never counts as started.
        PendingRead denied(other, 1514);
        EXPECT_FALSE(denied.started()) << "refused by the read itself, not later";
        EXPECT_EQ(denied.error(), ERROR_NOT_SUPPORTED_);
    }
    // A 21-byte frame is one byte short of the protocol identifier and is dropped. 1515 bytes is
    // over 1514 and is dropped even into a 2000-byte read. 300 bytes into a 100-byte read is cut
    // to 100.
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        DWORD readSize;
        size_t delivered;  // 0: dropped
    } rows[] = {
        {"21 bytes", DiscoveryFrame(21), 1514, 0},
        {"22 bytes", DiscoveryFrame(22), 1514, 22},
        {"another protocol 20 03", DiscoveryFrame(100, 0x03), 1514, 0},
        {"MTU + 1 (1515 bytes)", DiscoveryFrame(1515), 2000, 0},
        {"300 bytes into a 100-byte read", DiscoveryFrame(300), 100, 100},
        {"a whole 1514-byte frame", DiscoveryFrame(1514), 1514, 1514},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PendingRead read(reader, row.readSize);
        ASSERT_TRUE(read.started());
        // The read reaches the driver some time after ReadFile returns: offer a delivered frame until it is read.
        std::optional<std::vector<uint8_t>> got;
        // A dropped row is sent once and watched for 500 ms. A delivered row gets up to 15 offers
        // of 200 ms each.
        for (int i = 0; i < (row.delivered ? 15 : 1) && !got; ++i) {
            inject.send(row.frame);
            got = read.wait(row.delivered ? 200 : 500);
        }
        if (!row.delivered) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, std::vector<uint8_t>(row.frame.begin(), row.frame.begin() + row.delivered));
    }
    std::vector<uint8_t> unicast = DiscoveryFrame(100);
    // A first byte of 0x02 makes the destination an individual address, not a group one.
    unicast[0] = 0x02;
    {
        PendingRead read(reader, 1514);
        inject.send(unicast);
        EXPECT_FALSE(read.wait(500)) << "the adapter's filter admits only its multicast address";
    }
    inject.send(DiscoveryFrame(80));  // no read queued: the frame is lost
    std::this_thread::sleep_for(200ms);
    // A read queued after the lost frame must not receive it; only a frame sent later reaches it.
    PendingRead later(reader, 1514);
    EXPECT_FALSE(later.wait(300));
    std::optional<std::vector<uint8_t>> next;
    for (int i = 0; i < 15 && !next; ++i) {
        inject.send(DiscoveryFrame(90));
        next = later.wait(200);
    }
    ASSERT_TRUE(next);
    // The whole 90-byte frame arrives, not the earlier 80-byte one.
    EXPECT_EQ(next->size(), 90u);
}

TEST_P(DriverNetns, ClosingTheReaderCancelsItsReadsAndTheNextOpenReads) {
    REQUIRE_NETNS();
    DriverLab lab;
    RawPort inject(lab.peer(), lab.peerPort());
    RawPort capture(lab.peer(), lab.peerPort());
    ASSERT_TRUE(lab.load());
    auto reader = std::make_unique<Device>(lab.adapterDevice(), true);
    {
        std::vector<std::unique_ptr<PendingRead>> reads;
        // Twenty reads fill the queue, so the twenty-first is refused at ReadFile with
        // ERROR_NO_SYSTEM_RESOURCES.
        for (int i = 0; i < 20; ++i) reads.push_back(std::make_unique<PendingRead>(*reader, 1514));
        PendingRead refused(*reader, 1514);
        EXPECT_FALSE(refused.started()) << "refused by the read itself, not later";
        EXPECT_EQ(refused.error(), ERROR_NO_SYSTEM_RESOURCES_);
        // Twenty queued reads take no descriptor from the sends: announcements go on.
        capture.nextDiscoveryFrame(3s);
        EXPECT_TRUE(capture.nextDiscoveryFrame(3s));
        // Opened while the reader is still open, so this handle does not hold the reader role.
        Device second(lab.adapterDevice(), true);
        reader.reset();  // the close waits for the cancelled reads
        // Each queued read must have completed, cancelled, by the time the close returns.
        for (auto& read : reads) EXPECT_TRUE(read->cancelledByClose());
    }
    // Opened after both earlier handles have closed, so the reader role is free again.
    Device third(lab.adapterDevice(), true);
    PendingRead read(third, 1514);
    std::optional<std::vector<uint8_t>> got;
    for (int i = 0; i < 15 && !got; ++i) {
        inject.send(DiscoveryFrame(64));
        got = read.wait(200);
    }
    EXPECT_TRUE(got);
}

TEST(DriverNetnsControl, EveryControlCodeWithGoodAndBadLengths) {
    REQUIRE_NETNS();
    DriverLab lab;
    ASSERT_TRUE(lab.load());
    Device control(u"\\\\.\\NBR");
    Device adapter(lab.adapterDevice());
    ASSERT_TRUE(control.ok() && adapter.ok());
    // Zero is rejected and huge counts as an interval that is too long.
    const DWORD zero = 0, thirty = 30, huge = 0xFFFFFFFF;
    const char abc[] = "abc";
    struct Row {
        const char* name;
        const Device* device;
        DWORD code;
        const void* in;
        DWORD inSize;
        DWORD outSize;
        DWORD error;
        DWORD returned;
    };
    // The rows run in order and share the driver's state: two starts, interval 30, hold 30, debug
    // level 0 and platform "abc", then two stops. The checks after the loop rely on that state.
    // "get platform abc" needs 4 bytes, "abc" plus its NUL.
    const Row rows[] = {
        {"start control", &control, IOCTL_NBR_START, nullptr, 0, 0, 0, 0},
        {"start adapter again", &adapter, IOCTL_NBR_START, nullptr, 0, 0, 0, 0},
        {"is enabled", &adapter, IOCTL_NBR_IS_ENABLED, nullptr, 0, 4, 0, 4},
        {"is enabled short", &adapter, IOCTL_NBR_IS_ENABLED, nullptr, 0, 3, ERROR_INVALID_USER_BUFFER_, 0},
        {"is enabled on control", &control, IOCTL_NBR_IS_ENABLED, nullptr, 0, 4, ERROR_INVALID_FUNCTION_, 0},
        {"get interval", &adapter, IOCTL_NBR_GET_TRANSMIT_FREQUENCY, nullptr, 0, 4, 0, 4},
        {"set interval 2 bytes", &adapter, IOCTL_NBR_SET_TRANSMIT_FREQUENCY, &thirty, 2, 0, ERROR_INVALID_USER_BUFFER_,
         0},
        {"set interval 0", &adapter, IOCTL_NBR_SET_TRANSMIT_FREQUENCY, &zero, 4, 0, ERROR_GEN_FAILURE_, 0},
        {"set interval too long", &control, IOCTL_NBR_SET_TRANSMIT_FREQUENCY, &huge, 4, 0, ERROR_GEN_FAILURE_, 0},
        {"set interval 30", &control, IOCTL_NBR_SET_TRANSMIT_FREQUENCY, &thirty, 4, 0, 0, 0},
        {"get hold", &adapter, IOCTL_NBR_GET_HOLD_TIME, nullptr, 0, 4, 0, 4},
        {"set hold 0", &control, IOCTL_NBR_SET_HOLD_TIME, &zero, 4, 0, ERROR_GEN_FAILURE_, 0},
        {"set hold 30", &adapter, IOCTL_NBR_SET_HOLD_TIME, &thirty, 4, 0, 0, 0},
        {"packets sent control", &control, IOCTL_NBR_GET_PACKETS_SENT, nullptr, 0, 4, 0, 4},
        {"packets sent short", &adapter, IOCTL_NBR_GET_PACKETS_SENT, nullptr, 0, 2, ERROR_INVALID_USER_BUFFER_, 0},
        {"unassigned 3008", &control, 0x82362F00, nullptr, 0, 4, ERROR_INVALID_FUNCTION_, 0},
        {"unassigned 3008 adapter", &adapter, 0x82362F00, nullptr, 0, 4, ERROR_INVALID_FUNCTION_, 0},
        {"names on adapter", &adapter, IOCTL_NBR_GET_DEVICE_NAMES, nullptr, 0, 600, ERROR_INVALID_FUNCTION_, 0},
        {"mac 5", &adapter, IOCTL_NBR_GET_MAC_ADDRESS, nullptr, 0, 5, ERROR_INVALID_USER_BUFFER_, 0},
        {"mac 6", &adapter, IOCTL_NBR_GET_MAC_ADDRESS, nullptr, 0, 6, 0, 6},
        {"ip", &adapter, IOCTL_NBR_GET_IP_ADDRESS, nullptr, 0, 4, 0, 4},
        {"version", &control, IOCTL_NBR_GET_DRIVER_VERSION, nullptr, 0, 4, 0, 4},
        {"version on adapter", &adapter, IOCTL_NBR_GET_DRIVER_VERSION, nullptr, 0, 4, ERROR_INVALID_FUNCTION_, 0},
        {"mtu", &adapter, IOCTL_NBR_GET_INTERFACE_MTU, nullptr, 0, 4, 0, 4},
        {"debug level", &control, IOCTL_NBR_GET_DEBUG_LEVEL, nullptr, 0, 4, 0, 4},
        {"set debug level short", &control, IOCTL_NBR_SET_DEBUG_LEVEL, &zero, 3, 0, ERROR_INVALID_USER_BUFFER_, 0},
        {"set debug level 0", &control, IOCTL_NBR_SET_DEBUG_LEVEL, &zero, 4, 0, 0, 0},
        {"statistics 27", &adapter, IOCTL_NBR_GET_ADAPTER_STATISTICS, nullptr, 0, 27, ERROR_INVALID_USER_BUFFER_, 0},
        {"statistics 28", &adapter, IOCTL_NBR_GET_ADAPTER_STATISTICS, nullptr, 0, 28, 0, 28},
        {"platform 14", &adapter, IOCTL_NBR_GET_PLATFORM_STRING, nullptr, 0, 14, ERROR_INVALID_USER_BUFFER_, 0},
        {"platform 15", &adapter, IOCTL_NBR_GET_PLATFORM_STRING, nullptr, 0, 15, 0, 15},
        {"set platform without NUL", &adapter, IOCTL_NBR_SET_PLATFORM_STRING, abc, 3, 0, ERROR_INVALID_USER_BUFFER_, 0},
        {"set platform empty", &adapter, IOCTL_NBR_SET_PLATFORM_STRING, abc, 0, 0, ERROR_INVALID_USER_BUFFER_, 0},
        {"set platform abc", &adapter, IOCTL_NBR_SET_PLATFORM_STRING, abc, 4, 0, 0, 0},
        {"get platform abc", &adapter, IOCTL_NBR_GET_PLATFORM_STRING, nullptr, 0, 4, 0, 4},
        {"capabilities", &adapter, IOCTL_NBR_GET_CAPABILITIES, nullptr, 0, 4, 0, 4},
        {"set capabilities 0", &adapter, IOCTL_NBR_SET_CAPABILITIES, &zero, 4, 0, ERROR_GEN_FAILURE_, 0},
        {"set capabilities short", &adapter, IOCTL_NBR_SET_CAPABILITIES, &thirty, 1, 0, ERROR_INVALID_USER_BUFFER_, 0},
        {"device id 16", &control, IOCTL_NBR_GET_DEVICE_ID, nullptr, 0, 16, ERROR_INVALID_USER_BUFFER_, 0},
        {"device id 17", &adapter, IOCTL_NBR_GET_DEVICE_ID, nullptr, 0, 17, 0, 17},
        {"stop adapter", &adapter, IOCTL_NBR_STOP, nullptr, 0, 0, 0, 0},
        {"stop control", &control, IOCTL_NBR_STOP, nullptr, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row with outSize 0 passes a null output buffer.
        std::vector<uint8_t> out(row.outSize + 1, 0xEE);
        DWORD returned = 12345;
        EXPECT_EQ(row.device->control(row.code, row.in, row.inSize, row.outSize ? out.data() : nullptr, row.outSize,
                                      &returned),
                  row.error);
        EXPECT_EQ(returned, row.returned);
    }
    DWORD value = 0;
    EXPECT_EQ(adapter.getUlong(IOCTL_NBR_GET_TRANSMIT_FREQUENCY, &value), 0u);
    // The interval 30 set through the control device is the one the adapter reports.
    EXPECT_EQ(value, 30u);
    EXPECT_EQ(adapter.getUlong(IOCTL_NBR_IS_ENABLED, &value), 0u);
    // Disabled after the stop rows.
    EXPECT_EQ(value, 0u);
    NbrAdapterStatistics statistics{};
    adapter.control(IOCTL_NBR_GET_ADAPTER_STATISTICS, nullptr, 0, &statistics, sizeof statistics);
    EXPECT_EQ(statistics.Starts, 1u) << "a start of an enabled adapter changes nothing";
    EXPECT_EQ(statistics.Stops, 1u);
    char names[64] = {};
    DWORD returned = 0;
    const std::string expected = "NBR_" + lab.hostPort() + " ";
    // A buffer exactly the length of the names is refused: the terminating NUL needs one more
    // byte, as returned = size + 1 shows.
    EXPECT_EQ(control.control(IOCTL_NBR_GET_DEVICE_NAMES, nullptr, 0, names, DWORD(expected.size()), &returned),
              ERROR_INVALID_USER_BUFFER_);
    EXPECT_EQ(control.control(IOCTL_NBR_GET_DEVICE_NAMES, nullptr, 0, names, sizeof names, &returned), 0u);
    EXPECT_EQ(returned, expected.size() + 1);
    EXPECT_EQ(std::string(names), expected);
    DWORD written = 0;
    // Writes are not supported on an adapter device.
    EXPECT_FALSE(WriteFile(adapter.get(), "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION_);
    // The interval set through the control device was stored in the registry.
    EXPECT_EQ(StoredParameter(u"TransmitFrequency"), 30u);
}

TEST(DriverNetnsControl, StartsAndStopsFromManyConnectionsRacingTheBindingCountOnce) {
    REQUIRE_NETNS();
    DriverLab lab;
    ASSERT_TRUE(lab.load());
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < 8; ++i)
        devices.push_back(std::make_unique<Device>(i % 2 ? lab.adapterDevice() : std::u16string(u"\\\\.\\NBR")));
    for (const auto& device : devices) ASSERT_TRUE(device->ok());
    const Device& adapter = *devices[1];
    std::atomic<bool> racing{true};
    std::thread binding([&] {  // the interface goes and comes back: unbinds and binds
        for (int i = 0; i < 3; ++i) {
            lab.host().ip("link delete " + lab.hostPort());
            std::this_thread::sleep_for(50ms);
            AddVeth(lab.host(), lab.hostPort(), lab.peer(), lab.peerPort());
            std::this_thread::sleep_for(150ms);
        }
        racing = false;
    });
    std::vector<std::thread> callers;
    for (size_t i = 0; i < devices.size(); ++i)
        callers.emplace_back([&, i] {
            std::mt19937 random{unsigned(i)};
            while (racing)
                devices[i]->control(random() % 3 ? IOCTL_NBR_START : IOCTL_NBR_STOP, nullptr, 0, nullptr, 0);
        });
    binding.join();
    for (auto& caller : callers) caller.join();
    // The interface must be back and bound before the counters mean anything.
    ASSERT_TRUE(WaitFor([&] { return Device(lab.adapterDevice()).ok(); }, 5000));
    // Wait for the last bind's start before reading the counters.
    std::this_thread::sleep_for(500ms);
    NbrAdapterStatistics statistics{};
    ASSERT_EQ(adapter.control(IOCTL_NBR_GET_ADAPTER_STATISTICS, nullptr, 0, &statistics, sizeof statistics), 0u);
    // 2 is neither answer, so a call that wrote nothing shows up.
    DWORD enabled = 2;
    ASSERT_EQ(adapter.getUlong(IOCTL_NBR_IS_ENABLED, &enabled), 0u);
    EXPECT_GT(statistics.Starts, 10u);
    // The difference equals the enabled flag only when starts of an enabled adapter and stops of a
    // stopped one are not counted.
    EXPECT_EQ(statistics.Starts - statistics.Stops, enabled) << statistics.Starts << " starts, " << statistics.Stops
                                                             << " stops";
    // A stop leaves no periodic send behind.
    RawPort capture(lab.peer(), lab.peerPort());
    ASSERT_TRUE(capture.ok());
    EXPECT_EQ(adapter.control(IOCTL_NBR_STOP, nullptr, 0, nullptr, 0), 0u);
    std::this_thread::sleep_for(300ms);
    // Drains the frames sent before the stop took effect, the final frame among them.
    while (capture.nextDiscoveryFrame(200ms)) {}
    EXPECT_FALSE(capture.nextDiscoveryFrame(2500ms)) << "a stopped adapter stays silent";
}

TEST(DriverNetnsBinding, InterfacesComeAndGoAndMediaChangesAreCounted) {
    REQUIRE_NETNS();
    DriverLab lab;
    ASSERT_TRUE(lab.load());
    Device control(u"\\\\.\\NBR");
    const auto names = [&] {
        char text[600] = {};
        control.control(IOCTL_NBR_GET_DEVICE_NAMES, nullptr, 0, text, sizeof text);
        return std::string(text);
    };
    const std::string first = "NBR_" + lab.hostPort() + " ";
    EXPECT_EQ(names(), first);

    const std::string extra = InterfaceName("nbx"), extraPeer = InterfaceName("nby");
    ASSERT_TRUE(AddVeth(lab.host(), extra, lab.peer(), extraPeer));
    // The new interface is bound and its device name appended to the list.
    EXPECT_TRUE(WaitFor([&] { return names() == first + "NBR_" + extra + " "; }, 5000));
    RawPort capture(lab.peer(), extraPeer);
    auto frame = capture.nextDiscoveryFrame(3s);
    ASSERT_TRUE(frame);
    // The part of the frame after its first 26 bytes carries Eth 2/2 for the second adapter.
    EXPECT_NE(std::string(frame->begin() + 26, frame->end()).find("Eth 2/2"), std::string::npos);

    Device adapter(lab.adapterDevice());
    const auto statistics = [&] {
        NbrAdapterStatistics value{};
        adapter.control(IOCTL_NBR_GET_ADAPTER_STATISTICS, nullptr, 0, &value, sizeof value);
        return value;
    };
    // The peer end going down takes the host link's carrier away, and that is counted once.
    ASSERT_TRUE(lab.peer().ip("link set " + lab.peerPort() + " down"));
    EXPECT_TRUE(WaitFor([&] { return statistics().MediaDisconnects == 1; }, 5000));
    const uint32_t sentWhileDown = statistics().FramesSent;
    // 2.5 s spans more than two 1-second intervals.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(statistics().FramesSent, sentWhileDown) << "sends are skipped while the media is disconnected";
    ASSERT_TRUE(lab.peer().ip("link set " + lab.peerPort() + " up"));
    EXPECT_TRUE(WaitFor([&] { return statistics().MediaConnects == 1; }, 5000));
    EXPECT_TRUE(WaitFor([&] { return statistics().FramesSent > sentWhileDown; }, 5000));

    ASSERT_TRUE(lab.host().ip("link delete " + extra));
    Device gone(u"\\\\.\\NBR_" + win::toUtf16(extra));
    ASSERT_TRUE(gone.ok()) << "an unbound adapter keeps its device until unload";
    // The unbind stops the adapter whose device is still open.
    EXPECT_TRUE(WaitFor(
        [&] {
            DWORD enabled = 1;
            gone.getUlong(IOCTL_NBR_IS_ENABLED, &enabled);
            return enabled == 0;
        },
        5000));
    // The same name again reuses the device: its number and counters stay.
    ASSERT_TRUE(AddVeth(lab.host(), extra, lab.peer(), InterfaceName("nbz")));
    EXPECT_TRUE(WaitFor(
        [&] {
            DWORD enabled = 0;
            gone.getUlong(IOCTL_NBR_IS_ENABLED, &enabled);
            return enabled == 1;
        },
        5000));
    // The list is unchanged: the reused device is not listed twice.
    EXPECT_EQ(names(), first + "NBR_" + extra + " ");
}

TEST(DriverNetnsRobustness, RandomAndTruncatedFramesLeaveTheHostReading) {
    REQUIRE_NETNS();
    DriverLab lab;
    RawPort inject(lab.peer(), lab.peerPort());
    ASSERT_TRUE(lab.load());
    Device reader(lab.adapterDevice(), true);
    std::mt19937 random(1234);
    {
        std::vector<std::unique_ptr<PendingRead>> reads;
        // Ten reads of random sizes from 1 to 1600 bytes stay queued through the burst.
        for (int i = 0; i < 10; ++i) reads.push_back(std::make_unique<PendingRead>(reader, 1 + random() % 1600));
        for (int i = 0; i < 10000; ++i) {
            // Frames of 14 to 1613 bytes. Up to size - 1 random bytes at offset 12 or later are
            // overwritten, so the addresses stay; half the frames are then cut to a length from 14
            // up to their size.
            std::vector<uint8_t> frame = DiscoveryFrame(14 + random() % 1600);
            const size_t scribbled = random() % frame.size();
            for (size_t j = 0; j < scribbled; ++j) frame[12 + random() % (frame.size() - 12)] = uint8_t(random());
            if (random() % 2) frame.resize(14 + random() % (frame.size() - 13));
            inject.send(frame);
        }
    }
    // The burst may still fill the socket's buffer, and random frames that kept bytes 20-21 are discovery
    // frames too: offer the good frame until the reader gets it.
    const std::vector<uint8_t> good = DiscoveryFrame(120, 0x00);
    bool readGood = false;
    for (int i = 0; i < 100 && !readGood; ++i) {
        // A new read for each try, since a random frame still in flight may complete it first.
        PendingRead read(reader, 1514);
        inject.send(good);
        auto got = read.wait(200);
        readGood = got && *got == good;
    }
    EXPECT_TRUE(readGood);
}

TEST(DriverNetnsLifetime, UnloadsWithAStartedAdapterWhoseInterfaceIsGone) {
    REQUIRE_NETNS();
    DriverLab lab;
    ASSERT_TRUE(lab.load());
    {
        const Device adapter(lab.adapterDevice());
        const auto enabled = [&] {
            DWORD value = 2;
            adapter.getUlong(IOCTL_NBR_IS_ENABLED, &value);
            return value;
        };
        ASSERT_TRUE(lab.host().ip("link delete " + lab.hostPort()));
        ASSERT_TRUE(WaitFor([&] { return enabled() == 0; }, 5000)) << "the unbind stops the adapter";
        // The start arms the periodic timer of an adapter that is not bound; its expiries find it not ready.
        EXPECT_EQ(Device(u"\\\\.\\NBR").control(IOCTL_NBR_START, nullptr, 0, nullptr, 0), 0u);
        EXPECT_EQ(enabled(), 1u);
        // Lets the periodic timer expire with no binding behind it.
        std::this_thread::sleep_for(1500ms);
    }
    lab.unload();  // the host stops when a device goes with its timer armed
    EXPECT_TRUE(win::kernel::poolUsage().empty());
}

TEST(DriverNetnsLifetime, LoadsAndUnloadsAHundredTimesWithoutLeaks) {
    REQUIRE_NETNS();
    DriverLab lab;
    // The thread count before the loop; once the loop is done the count must fall back to it.
    const size_t threadsBefore = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(lab.load()) << "round " << i;
        lab.unload();
        ASSERT_TRUE(win::kernel::poolUsage().empty()) << "round " << i;
    }
    // No system thread the driver started is still alive.
    EXPECT_EQ(win::kernel::liveSystemThreads(), 0u);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsBefore; }, 3000));
}

}  // namespace
}  // namespace nbrtest
