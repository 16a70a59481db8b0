// A driver start that fails at any step gives back what it took (pool, worker thread, devices, links) and
// says so: DriverEntry's status in the host, a stopped service with the error for the service manager.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>

#include "driver_lab.h"
#include "win/registry.h"

namespace nbrtest {
namespace {

ULONG Tag(const char* text) {  // four characters, first byte first
    return ULONG(UCHAR(text[0])) | ULONG(UCHAR(text[1])) << 8 | ULONG(UCHAR(text[2])) << 16 | ULONG(UCHAR(text[3])) << 24;
}

// What the host says while a test runs.
class DebugText {
public:
    DebugText() {
        win::kernel::setDebugSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            text_ += line;
        });
    }
    ~DebugText() { win::kernel::setDebugSink(nullptr); }
    std::string take() {
        std::lock_guard lock(mutex_);
        return std::exchange(text_, {});
    }

private:
    std::mutex mutex_;
    std::string text_;
};

TEST(DriverStartFailure, EveryFailedAllocationOfTheStartUnwinds) {
    if (!HaveNetnsTools()) GTEST_SKIP() << "needs root and ip";
    DriverLab lab;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD eventLog = 1;
    RegSetValueExW(key, u"EventLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eventLog), sizeof eventLog);
    RegCloseKey(key);
    DebugText debug;
    // In the order DriverEntry takes them: its extension, then (after the control device and the worker) the
    // host name, domain and device identifier, the parameters' path, Platform and Version (defaults), the
    // event source's key path and message file.
    const struct {
        const char* tag;
        unsigned nth;
        NTSTATUS status;
    } rows[] = {
        {"Dext", 1, STATUS_INSUFFICIENT_RESOURCES}, {"srBN", 1, STATUS_INSUFFICIENT_RESOURCES},
        {"srBN", 2, STATUS_INSUFFICIENT_RESOURCES}, {"nhBN", 1, STATUS_INSUFFICIENT_RESOURCES},
        {"suBN", 1, STATUS_INSUFFICIENT_RESOURCES}, {"srBN", 3, STATUS_INSUFFICIENT_RESOURCES},
        {"srBN", 4, STATUS_INSUFFICIENT_RESOURCES}, {"brBN", 1, STATUS_UNSUCCESSFUL},
        {"bmBN", 1, STATUS_UNSUCCESSFUL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.tag) + " #" + std::to_string(row.nth));
        win::kernel::failPoolAllocation(Tag(row.tag), row.nth);
        EXPECT_EQ(lab.start(), row.status);
        win::kernel::failPoolAllocation(Tag(row.tag), 0);
        EXPECT_TRUE(win::kernel::poolUsage().empty());
        EXPECT_EQ(win::kernel::liveSystemThreads(), 0u);
        const std::string said = debug.take();
        EXPECT_EQ(said.find("left device"), std::string::npos) << said;
    }
    ASSERT_TRUE(lab.load()) << "nothing of the failed starts is in the way";
    lab.unload();
    EXPECT_TRUE(win::kernel::poolUsage().empty());
}

TEST(DriverStartFailure, TheServiceReportsAFailedStartAndStartsOnceTheCauseIsGone) {
    if (!HaveNetnsTools()) GTEST_SKIP() << "needs root and ip";
    testsupport::ScopedMachineRoot peerRoot;
    DriverLab lab;  // the peer's namespace and veth end, for the service's host to bind to
    const std::filesystem::path peer = peerRoot.path();
    const std::string sys32 = (peer / "drive_c/WINDOWS/system32").string();
    ASSERT_TRUE(InPeer(peer, lab.peer(), "sh " + Scripts() + "/NBRInstall.bat " + Scripts())) << PeerLog(peer);

    // No host name under Tcpip: DriverEntry fails with STATUS_OBJECT_NAME_NOT_FOUND (ERROR_FILE_NOT_FOUND).
    EXPECT_FALSE(InPeer(peer, lab.peer(), sys32 + "/sc.exe start NBR"));
    EXPECT_NE(PeerLog(peer).find("StartService FAILED 2:"), std::string::npos) << PeerLog(peer);
    const size_t queried = PeerLog(peer).size();
    ASSERT_TRUE(InPeer(peer, lab.peer(), sys32 + "/sc.exe query NBR"));
    EXPECT_NE(PeerLog(peer).find("STOPPED", queried), std::string::npos) << PeerLog(peer);

    const std::string tcpip = sys32 + "/reg.exe add \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\"";
    ASSERT_TRUE(InPeer(peer, lab.peer(), tcpip + " /v Hostname /d peer /f && " + tcpip + " /v Domain /d example.org /f"));
    EXPECT_TRUE(InPeer(peer, lab.peer(), sys32 + "/sc.exe start NBR")) << PeerLog(peer);
    EXPECT_TRUE(InPeer(peer, lab.peer(), sys32 + "/sc.exe stop NBR")) << PeerLog(peer);
    EXPECT_TRUE(InPeer(peer, lab.peer(), "sh " + Scripts() + "/NBRUninstall.bat " + Scripts()));
}

}  // namespace
}  // namespace nbrtest
