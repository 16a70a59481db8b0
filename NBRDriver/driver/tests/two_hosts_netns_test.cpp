// Two machines in two namespaces: this process hosts nbr.sys for one, the other runs it as the kernel-driver
// service "NBR" of its own machine root, installed by NBRInstall.bat and started with the platform's sc tool.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../nbr_ioctl.h"
#include "driver_lab.h"
#include "golden_frames.h"
#include "win/files.h"
#include "win/sync.h"

namespace nbrtest {
namespace {

using namespace std::chrono_literals;

class Reader {
public:
    explicit Reader(const std::u16string& device) : device_(device, true) {}
    bool ok() const { return device_.ok(); }
    // The next frame read, or an empty vector after the timeout.
    std::vector<uint8_t> next(DWORD ms) {
        std::vector<uint8_t> buffer(1514);
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        if (!ReadFile(device_.get(), buffer.data(), DWORD(buffer.size()), nullptr, &overlapped) &&
            GetLastError() != 997) {
            CloseHandle(overlapped.hEvent);
            return {};
        }
        if (WaitForSingleObject(overlapped.hEvent, ms) != WAIT_OBJECT_0) CancelIoEx(device_.get(), &overlapped);
        const bool read = GetOverlappedResult(device_.get(), &overlapped, &bytes, TRUE);
        CloseHandle(overlapped.hEvent);
        buffer.resize(read ? bytes : 0);
        return buffer;
    }

private:
    Device device_;
};

TEST(TwoHostsNetns, EachAnnouncesItselfToTheOtherAndSaysGoodbyeAtStop) {
    if (!HaveNetnsTools()) GTEST_SKIP() << "needs root and ip";
    testsupport::ScopedMachineRoot peerRoot;  // the other machine; this process's machine is the lab's
    DriverLab lab;
    const std::filesystem::path peer = peerRoot.path();
    const std::string sys32 = (peer / "drive_c/WINDOWS/system32").string();
    ASSERT_TRUE(InPeer(peer, lab.peer(), "sh " + Scripts() + "/NBRInstall.bat " + Scripts()));
    ASSERT_TRUE(InPeer(
        peer, lab.peer(),
        sys32 +
            "/reg.exe add \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\" /v Hostname /d peer /f && " +
            sys32 +
            "/reg.exe add \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\" /v Domain /d example.org /f "
            "&& " +
            sys32 +
            "/reg.exe add \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters\" /v TransmitFrequency /t "
            "REG_DWORD /d 1 /f"));

    ASSERT_TRUE(lab.load());
    Reader reader(lab.adapterDevice());
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(InPeer(peer, lab.peer(), sys32 + "/sc.exe start NBR")) << PeerLog(peer);

    std::vector<uint8_t> frame = reader.next(5000);
    ASSERT_GE(frame.size(), 30u) << "the peer's first frame";
    EXPECT_EQ(std::string(frame.begin() + 30, frame.begin() + 30 + 16), "peer.example.org");
    EXPECT_EQ(frame[23], 60);
    frame = reader.next(3000);
    ASSERT_FALSE(frame.empty()) << "the peer's periodic frame";

    // This machine's frames on the wire at the peer's end, and its final frame when its adapters stop.
    RawPort capture(lab.peer(), lab.peerPort());
    auto ours = capture.nextDiscoveryFrame(3s);
    ASSERT_TRUE(ours);
    EXPECT_EQ(std::string(ours->begin() + 30, ours->begin() + 30 + 16), "srv1.example.com");
    Device control(u"\\\\.\\NBR");
    ASSERT_EQ(control.control(IOCTL_NBR_STOP, nullptr, 0, nullptr, 0), 0u);
    std::optional<std::vector<uint8_t>> last;
    for (int i = 0; i < 5 && (!last || (*last)[23] != 0); ++i) last = capture.nextDiscoveryFrame(3s);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, GoldenFrame(MacOf(lab.host(), lab.hostPort()), Golden::Final)) << "the final frame: forget me";

    // The peer's service stops (its unload sends nothing more) and is removed.
    ASSERT_TRUE(InPeer(peer, lab.peer(), sys32 + "/sc.exe stop NBR")) << PeerLog(peer);
    reader.next(1500);  // a frame already on its way
    EXPECT_TRUE(reader.next(2500).empty()) << "the stopped peer is silent";
    EXPECT_TRUE(InPeer(peer, lab.peer(), "sh " + Scripts() + "/NBRUninstall.bat " + Scripts()));
    EXPECT_FALSE(InPeer(peer, lab.peer(), sys32 + "/sc.exe qc NBR"));
}

}  // namespace
}  // namespace nbrtest
