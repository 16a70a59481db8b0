// LinkAgent and nbrintf over the real driver: nbr.sys bound to a veth end in a network namespace, the SNMP
// service host with LinkAgent.dll inside that namespace, and the peer end's frames captured in the peer
// namespace.
#include <net/if.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver_lab.h"
#include "golden_frames.h"
#include "link_agent_test.h"
#include "win/registry.h"

namespace {

using namespace linkagenttest;

// Index into a captured discovery frame of the one-byte time to live that FrameWithTimeToLive
// compares with the expected value.
constexpr size_t kTimeToLiveOffset = 23;

// Reads one DWORD from the driver's Parameters key so a test can check that a SET reached the
// registry; size caps the read at four bytes, and the result is 0 when the key cannot be opened.
DWORD DriverParameter(const char16_t* name) {
    HKEY key = nullptr;
    DWORD value = 0, size = sizeof value;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
    }
    return value;
}

// The driver in its namespace with a raw socket on the peer's end of the veth pair.
class DriverFixture : public ::testing::Test {
protected:
    // A transmit frequency of 1 keeps frames coming often enough for the short waits in SetUp and
    // the tests; the test that later sets 5 measures a gap of about five seconds.
    void SetUp() override {
        if (!nbrtest::HaveNetnsTools()) GTEST_SKIP() << "needs root and ip";
        nbrtest::Parameters parameters;
        parameters.transmitFrequency = 1;
        lab_ = std::make_unique<nbrtest::DriverLab>(parameters);
        ASSERT_TRUE(lab_->load());
        // The capture port is opened only once load has succeeded, since it binds to the peer
        // namespace and port that the lab provides.
        peer_ = std::make_unique<nbrtest::RawPort>(lab_->peer(), lab_->peerPort());
        ASSERT_TRUE(peer_->ok());
    }
    // Releases the capture port before the lab that owns its namespace, which is the reverse of
    // SetUp's order.
    void TearDown() override {
        peer_.reset();
        lab_.reset();
    }

    std::optional<std::vector<uint8_t>> Frame(std::chrono::milliseconds timeout) {
        return peer_->nextDiscoveryFrame(timeout);
    }
    // Frames captured so far are older than what the test does next.
    void DropCapturedFrames() {
        // Each call waits at most 20 ms, so the loop ends at the first 20 ms gap once the frames
        // already buffered are read.
        while (Frame(20ms)) {
        }
    }

    std::unique_ptr<nbrtest::DriverLab> lab_;
    std::unique_ptr<nbrtest::RawPort> peer_;
};

class LinkAgentDriverTest : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // An ASSERT in the base SetUp returns only from that function, so this check stops the
        // setup before lab_ or peer_ is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // The service and the tools both run in the host namespace, because Tool prefixes ip netns
        // exec.
        ASSERT_TRUE(lab_->host().ip("link set lo up"));
        ASSERT_TRUE(Frame(5s)) << "the adapter sends before LinkAgent pairs it with its address";
        // Interface indexes belong to a namespace, so the lookup runs inside the host namespace;
        // the result is the row index the table OIDs use.
        lab_->host().run([&] { ifIndex_ = std::to_string(if_nametoindex(lab_->hostPort().c_str())); });
        // Choosing the port, registering, and starting the process all happen in the host
        // namespace, and registration comes before the process starts.
        lab_->host().run([&] {
            port_ = snmptest::FreeUdpPort();
            RegisterLinkAgent(port_);
            host_ = std::make_unique<BackgroundProcess>(
                std::vector<std::string>{BuildDir() + "/system32/snmp.exe", "-console"}, "/dev/null");
        });
        // Polls the run-state scalar up to 40 times, 250 ms apart, which is about ten seconds, and
        // returns at the first answer.
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (Tool("snmpget", "2c", {kView + ".3.1.0"}).exitCode == 0) return;
            std::this_thread::sleep_for(250ms);
        }
        FAIL() << "the SNMP service did not answer";
    }
    void TearDown() override {
        host_.reset();
        DriverFixture::TearDown();
    }

    ToolResult Tool(const std::string& tool, const std::string& version, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"ip", "netns", "exec", lab_->host().name()};
        for (std::string& word : ToolCommand(tool, version, port_, arguments)) argv.push_back(std::move(word));
        return snmptest::RunTool(argv);
    }
    // Draining first means frames read after the request were captured no earlier than just before
    // it was sent.
    std::string Set(const std::string& oid, const std::string& type, const std::string& value) {
        DropCapturedFrames();
        return Tool("snmpset", "1", {oid, type, value}).output;
    }
    // The next frame whose time to live is ttl, within a few intervals.
    std::optional<std::vector<uint8_t>> FrameWithTimeToLive(uint8_t ttl) {
        // A timed-out wait uses up one of the five tries, and frames with another time to live are
        // skipped, so this waits at most about 15 s.
        for (int i = 0; i < 5; ++i) {
            auto frame = Frame(3s);
            if (frame && (*frame)[kTimeToLiveOffset] == ttl) return frame;
        }
        return std::nullopt;
    }

    std::unique_ptr<BackgroundProcess> host_;
    int port_ = 0;
    std::string ifIndex_;
};

TEST_F(LinkAgentDriverTest, SetsChangeTheFramesAndTheRegistryAndRefusalsChangeNothing) {
    ToolResult walk = Tool("snmpwalk", "2c", {kView});
    ASSERT_EQ(walk.exitCode, 0) << walk.output;
    const std::string table = "." + kView + ".1.1.1.";
    // Expects one row for the adapter (index column equal to ifIndex_, enable 1) and then the four
    // scalars; the last line is how snmpwalk reports the end of the view.
    EXPECT_EQ(walk.output, table + "1." + ifIndex_ + " = INTEGER: " + ifIndex_ + "\n" +  //
                               table + "2." + ifIndex_ + " = INTEGER: 1\n" +              //
                               "." + kView + ".3.1.0 = INTEGER: 1\n" +                   //
                               "." + kView + ".3.2.0 = INTEGER: 1\n" +                   //
                               "." + kView + ".3.3.0 = INTEGER: 60\n" +                  //
                               "." + kView + ".3.4.0 = STRING: \"srv1.example.com\"\n" +  //
                               "." + kView +
                               ".3.4.0 = No more variables left in this MIB View (It is past the end of the MIB "
                               "tree)\n");

    // A hold time of 90 has to appear in the response, in the HoldTime registry value and in a
    // later frame's time-to-live byte.
    EXPECT_NE(Set(kView + ".3.3.0", "i", "90").find("INTEGER: 90"), std::string::npos);
    EXPECT_EQ(DriverParameter(u"HoldTime"), 90u);
    EXPECT_TRUE(FrameWithTimeToLive(90));

    EXPECT_NE(Set(kView + ".3.2.0", "i", "5").find("INTEGER: 5"), std::string::npos);
    EXPECT_EQ(DriverParameter(u"TransmitFrequency"), 5u);
    // This frame may still belong to the old one-second period, so only the gap between the next
    // two timestamps is measured against 5 s ± 500 ms.
    ASSERT_TRUE(Frame(7s));  // the first of the new period
    std::chrono::nanoseconds first{}, second{};
    ASSERT_TRUE(peer_->nextDiscoveryFrame(7s, &first));
    ASSERT_TRUE(peer_->nextDiscoveryFrame(7s, &second));
    EXPECT_GT(second - first, 4500ms);
    EXPECT_LT(second - first, 5500ms);

    // SNMPv1 reports each refusal as badValue: out-of-range numbers for both scalars, and a string
    // where an integer is expected.
    const struct {
        std::string object, type, value, answer;
    } refusals[] = {
        {".3.2.0", "i", "4", "badValue"},   {".3.2.0", "i", "255", "badValue"}, {".3.3.0", "i", "9", "badValue"},
        {".3.3.0", "i", "256", "badValue"}, {".3.2.0", "s", "10", "badValue"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.object + " " + refusal.type + " " + refusal.value);
        EXPECT_NE(Set(kView + refusal.object, refusal.type, refusal.value).find(refusal.answer), std::string::npos);
    }
    // After the refusals, both registry values still hold what the accepted sets wrote.
    EXPECT_EQ(DriverParameter(u"TransmitFrequency"), 5u);
    EXPECT_EQ(DriverParameter(u"HoldTime"), 90u);
}

TEST_F(LinkAgentDriverTest, StoppingAnInterfaceStopsItsFramesAndStartingSendsOneAtOnce) {
    const std::string enable = kView + ".1.1.1.2." + ifIndex_;
    const std::string stopped = Set(enable, "i", "2");
    EXPECT_NE(stopped.find("INTEGER: 2"), std::string::npos) << stopped;
    EXPECT_NE(Tool("snmpget", "2c", {enable}).output.find("INTEGER: 2"), std::string::npos);
    // Disabling makes the driver send one last frame with a time to live of 0; after that, nothing
    // arrives for three seconds.
    EXPECT_TRUE(FrameWithTimeToLive(0)) << "a final frame with time to live 0";
    EXPECT_FALSE(Frame(3s)) << "no frame while stopped";
    EXPECT_NE(Set(enable, "i", "1").find("INTEGER: 1"), std::string::npos);
    // 500 ms is shorter than the fixture's one-second period, so this frame comes from the enable
    // itself.
    EXPECT_TRUE(Frame(500ms)) << "a frame at once";
}

// nbr_reader as another process: its output once it ends.
std::string RunReader(const std::string& arguments) {
    // Collects standard output until EOF, which is when the reader exits; a line longer than the
    // buffer is appended in pieces in order, and a failed popen gives an empty string.
    std::string text;
    FILE* pipe = popen((std::string(NBR_READER) + " " + arguments).c_str(), "r");
    char line[256];
    while (pipe && fgets(line, sizeof line, pipe)) text += line;
    if (pipe) pclose(pipe);
    return text;
}

TEST_F(DriverFixture, ReaderProgramReadsThePeersFramesSynchronouslyAndOverlappedAndAbortsAtOnce) {
    const std::vector<uint8_t> mac{0x02, 0xaa, 0x00, 0x00, 0x00, 0x07};
    const std::vector<uint8_t> frame = nbrtest::GoldenFrame(mac, nbrtest::Golden::Periodic);
    // The reader opens the driver device named after the host's veth end.
    const std::string device = "NBR_" + lab_->hostPort();
    const std::string line = "frame " + std::to_string(frame.size()) + " 02:aa:00:00:00:07\n";
    // Runs the same check once in synchronous mode and once in overlapped mode; in each, the
    // reader must print exactly two identical lines with the frame's length and source MAC.
    for (const char* mode : {"", " --overlapped"}) {
        SCOPED_TRACE(mode);
        auto reader = std::async(std::launch::async, RunReader, device + " --count 2" + mode);
        // A frame that arrives while no read is queued is lost: send until the reader has read two.
        while (reader.wait_for(20ms) != std::future_status::ready) peer_->send(frame);
        EXPECT_EQ(reader.get(), line + line);
    }
    // The reader's output must start with the 10-character prefix "aborted 0 ", and the number
    // that follows, read from offset 10, must be below 1000.
    std::string aborted = RunReader(device + " --abort-after 100");
    ASSERT_EQ(aborted.rfind("aborted 0 ", 0), 0u) << aborted;
    EXPECT_LT(std::stoi(aborted.substr(10)), 1000) << aborted;
}

}  // namespace
