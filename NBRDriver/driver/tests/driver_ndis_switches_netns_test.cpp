// nbr.sys under the NDIS layer's switches: frames through the look-ahead receive path, request completions
// that report a short transfer, failed buffer queries and failed packet allocations.
#include <gtest/gtest.h>

#include <thread>

#include "../nbr_ioctl.h"
#include "driver_lab.h"
#include "golden_frames.h"
#include "win/ndis.h"

namespace nbrtest {
namespace {

using namespace std::chrono_literals;

// The Win32 error a read gets when its packet allocation is refused.
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES_ = 1450;

// Every switch back to normal when a test ends.
struct SwitchesOff {
    // Runs on destruction, so the switches are reset even when an assertion ends the test early.
    ~SwitchesOff() {
        win::ndis::setLookaheadPath(0);
        win::ndis::shortenNextRequests(0);
        win::ndis::failNextBufferQueries(0);
        win::ndis::failNextPacketAllocations(0);
        win::ndis::setForcePending(false);
    }
};

class SwitchedDriver : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveNetnsTools()) GTEST_SKIP() << "needs root and ip";
    }
    // A fixture member, destroyed after the test body's local DriverLab, so the switches go back
    // only once the driver is gone.
    SwitchesOff switchesOff_;
};

// The result of the call is ignored; a failed call leaves every counter at 0.
NbrAdapterStatistics StatisticsOf(const Device& adapter) {
    NbrAdapterStatistics statistics{};
    adapter.control(IOCTL_NBR_GET_ADAPTER_STATISTICS, nullptr, 0, &statistics, sizeof statistics);
    return statistics;
}

// Offers `frame` until the read completes (the read reaches the driver some time after ReadFile returns).
std::optional<std::vector<uint8_t>> OfferUntilRead(const RawPort& inject, PendingRead& read,
                                                   const std::vector<uint8_t>& frame) {
    std::optional<std::vector<uint8_t>> got;
    // Up to 15 offers of 200 ms each, about 3 s in all.
    for (int i = 0; i < 15 && !got; ++i) {
        inject.send(frame);
        got = read.wait(200);
    }
    return got;
}

TEST_F(SwitchedDriver, LookaheadPathDeliversTheHeaderAndTheLookahead) {
    DriverLab lab;
    RawPort inject(lab.peer(), lab.peerPort());
    ASSERT_TRUE(lab.load());
    Device reader(lab.adapterDevice(), true);
    ASSERT_TRUE(reader.ok());
    // On the look-ahead path a frame delivers its 14-byte header plus at most lookahead bytes. A
    // 100-byte frame at lookahead 64 gives 78 bytes, a 40-byte frame gives all 40, and lookahead 8
    // gives 22, up to the protocol identifier. Lookahead 7 stops short of it, so the frame is
    // dropped.
    const struct {
        const char* name;
        UINT lookahead;
        std::vector<uint8_t> frame;
        DWORD readSize;
        size_t delivered;  // 0: dropped
    } rows[] = {
        {"100 bytes, lookahead 64", 64, DiscoveryFrame(100), 1514, 14 + 64},
        {"40 bytes, lookahead 64", 64, DiscoveryFrame(40), 1514, 40},
        {"300 bytes into a 50-byte read", 64, DiscoveryFrame(300), 50, 50},
        {"lookahead 8 reaches the protocol identifier", 8, DiscoveryFrame(100), 1514, 22},
        {"another protocol 20 03", 64, DiscoveryFrame(100, 0x03), 1514, 0},
        {"lookahead 7 ends before the protocol identifier", 7, DiscoveryFrame(100), 1514, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row sets its lookahead before its read is queued.
        win::ndis::setLookaheadPath(row.lookahead);
        PendingRead read(reader, row.readSize);
        ASSERT_TRUE(read.started());
        if (row.delivered) {
            auto got = OfferUntilRead(inject, read, row.frame);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, std::vector<uint8_t>(row.frame.begin(), row.frame.begin() + row.delivered));
            continue;
        }
        // Dropped frames must not count as received, so the counter is read before the offers.
        const uint32_t received = StatisticsOf(reader).FramesReceived;
        std::this_thread::sleep_for(200ms);  // the read is queued by then
        for (int i = 0; i < 5; ++i) inject.send(row.frame);
        // The read must still be queued after 500 ms.
        EXPECT_FALSE(read.wait(500));
        EXPECT_EQ(StatisticsOf(reader).FramesReceived, received);
    }
    // Reset before unload so the unload runs on the normal receive path.
    win::ndis::setLookaheadPath(0);
    lab.unload();
    // An empty pool after unload means every allocation the driver made was freed.
    EXPECT_TRUE(win::kernel::poolUsage().empty());
}

TEST_F(SwitchedDriver, FailedBufferQueryDropsOneFrameAndTheReadTakesTheNext) {
    DriverLab lab;
    RawPort inject(lab.peer(), lab.peerPort());
    ASSERT_TRUE(lab.load());
    Device reader(lab.adapterDevice(), true);
    PendingRead read(reader, 1514);
    ASSERT_TRUE(read.started());
    std::this_thread::sleep_for(200ms);
    const uint32_t received = StatisticsOf(reader).FramesReceived;
    // Only the next buffer query fails, and the first frame sent after this takes it.
    win::ndis::failNextBufferQueries(1);
    const std::vector<uint8_t> lost = DiscoveryFrame(70), next = DiscoveryFrame(90);
    inject.send(lost);
    auto got = OfferUntilRead(inject, read, next);
    ASSERT_TRUE(got) << "read error " << read.error();
    EXPECT_EQ(*got, next) << "the frame whose buffer had no address is dropped";
    // Exactly one frame is counted: the dropped frame is not received.
    EXPECT_EQ(StatisticsOf(reader).FramesReceived, received + 1);
}

TEST_F(SwitchedDriver, FailedPacketAllocationsFailOneReadAndDropOneFrame) {
    Parameters parameters;
    parameters.transmitFrequency = 60;  // no periodic send takes a packet while the test runs
    DriverLab lab(parameters);
    RawPort inject(lab.peer(), lab.peerPort());
    RawPort capture(lab.peer(), lab.peerPort());
    ASSERT_TRUE(lab.load());
    // Takes the bind's frame off the capture so it cannot be mistaken for a later one.
    ASSERT_TRUE(capture.nextDiscoveryFrame(3s)) << "the frame of the bind";
    Device reader(lab.adapterDevice(), true);
    const std::vector<uint8_t> mac = MacOf(lab.host(), lab.hostPort());

    // Only the next packet allocation fails, and the read queued next is the one that asks for it.
    win::ndis::failNextPacketAllocations(1);
    {
        PendingRead refused(reader, 1514);
        EXPECT_FALSE(refused.wait(2000));
        // The block ends the refused read before the next read is queued.
        EXPECT_EQ(refused.error(), ERROR_NO_SYSTEM_RESOURCES_);
    }
    PendingRead read(reader, 1514);
    EXPECT_TRUE(OfferUntilRead(inject, read, DiscoveryFrame(60)));

    const uint32_t sent = StatisticsOf(reader).FramesSent;
    // This time the failing allocation is the one for the final frame that the stop sends.
    win::ndis::failNextPacketAllocations(1);
    ASSERT_EQ(reader.control(IOCTL_NBR_STOP, nullptr, 0, nullptr, 0), 0u);
    EXPECT_FALSE(capture.nextDiscoveryFrame(1500ms)) << "the final frame had no packet";
    EXPECT_EQ(StatisticsOf(reader).FramesSent, sent);
    // A start sends at once, and this allocation succeeds.
    ASSERT_EQ(reader.control(IOCTL_NBR_START, nullptr, 0, nullptr, 0), 0u);
    auto frame = capture.nextDiscoveryFrame(3s);
    ASSERT_TRUE(frame) << "the next send has its packet";
    EXPECT_EQ(*frame, GoldenFrame(mac, Golden::Periodic));
    EXPECT_EQ(StatisticsOf(reader).FramesSent, sent + 1);
    lab.unload();
    EXPECT_TRUE(win::kernel::poolUsage().empty());
}

TEST_F(SwitchedDriver, RequestCompletedShortFailsTheBindAndTheNextBindSucceeds) {
    DriverLab lab;
    // With pending completions, the next request reports a short transfer while the adapter binds.
    win::ndis::setForcePending(true);
    win::ndis::shortenNextRequests(1);
    ASSERT_TRUE(NT_SUCCESS(lab.start()));
    // Gives the failing bind time to finish before its results are checked.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(Device(lab.adapterDevice()).ok()) << "the bind failed and deleted the device it created";
    char names[64] = {};
    Device control(u"\\\\.\\NBR");
    EXPECT_EQ(control.control(IOCTL_NBR_GET_DEVICE_NAMES, nullptr, 0, names, sizeof names), 0u);
    EXPECT_STREQ(names, "");

    // Deleting and re-creating the veth pair makes the interface come back, so it is bound again.
    ASSERT_TRUE(lab.host().ip("link delete " + lab.hostPort()));
    ASSERT_TRUE(AddVeth(lab.host(), lab.hostPort(), lab.peer(), lab.peerPort()));
    lab.host().ip("addr add 192.0.2.10/24 dev " + lab.hostPort());
    EXPECT_TRUE(WaitFor([&] { return Device(lab.adapterDevice()).ok(); }, 5000));
    RawPort again(lab.peer(), lab.peerPort());
    // The new bind sends its frame to the peer.
    EXPECT_TRUE(again.nextDiscoveryFrame(3s));
    lab.unload();
    EXPECT_TRUE(win::kernel::poolUsage().empty());
}

}  // namespace
}  // namespace nbrtest
