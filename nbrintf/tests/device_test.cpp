// nbrintf over the device I/O of the platform, against a stand-in driver loaded into the test's process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "fake_nbr_driver.h"
#include "nbrintf.h"
#include "testsupport/scoped_machine_root.h"
#include "win/kernel.h"
#include "win/sync.h"

namespace {

using namespace std::chrono_literals;
constexpr int32_t kUntouched = 12345;

class NbrIntfTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(win::kernel::LoadedDriver::load(FAKE_NBR_DRIVER, u"NBR", driver_), STATUS_SUCCESS);
    }
    void TearDown() override { driver_.reset(); }

    // A test control on the control device (or on `device`).
    static bool Control(DWORD code, const std::string& input, HANDLE device = nullptr) {
        HANDLE target = device ? device : CreateFileA("\\\\.\\NBR", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                      OPEN_EXISTING, 0, nullptr);
        DWORD bytes = 0;
        BOOL done = DeviceIoControl(target, code, const_cast<char*>(input.data()), static_cast<DWORD>(input.size()),
                                    nullptr, 0, &bytes, nullptr);
        if (!device) CloseHandle(target);
        return done;
    }
    static ULONG PendingReads(HANDLE device) {
        ULONG count = 0;
        DWORD bytes = 0;
        DeviceIoControl(device, IOCTL_FAKE_PENDING_READS, nullptr, 0, &count, sizeof count, &bytes, nullptr);
        return count;
    }

    testsupport::ScopedMachineRoot root_;
    std::unique_ptr<win::kernel::LoadedDriver> driver_;
};

TEST_F(NbrIntfTest, ControlRequestsReachTheDriver) {
    char names[NBR_DEVICE_NAMES_BYTES] = {};
    int32_t error = kUntouched;
    EXPECT_EQ(NBRGetDeviceNames(names, &error), 1);
    EXPECT_STREQ(names, "NBR_test0 ");
    HANDLE device = NBROpenInterfaceHandle("NBR_test0", &error);
    ASSERT_NE(device, nullptr);

    uint8_t mac[6] = {};
    EXPECT_TRUE(NBRGetMacAddress(device, mac, &error));
    EXPECT_EQ(std::memcmp(mac, kFakeAdapterMac, 6), 0);
    uint32_t address = 0;
    EXPECT_TRUE(NBRGetIPAddress(device, &address, &error));
    EXPECT_EQ(address, kFakeAdapterAddress);
    char id[NBR_DEVICE_ID_BYTES] = {};
    EXPECT_TRUE(NBRGetDeviceID(device, id, &error));
    EXPECT_STREQ(id, "quenta.example");

    EXPECT_EQ(NBRIsInterfaceEnabled(device, &error), 1);
    EXPECT_TRUE(NBRStopInterface(device, &error));
    EXPECT_EQ(NBRIsInterfaceEnabled(device, &error), 0);
    EXPECT_TRUE(NBRStartAllInterfaces(&error));
    EXPECT_EQ(NBRIsInterfaceEnabled(device, &error), 1);
    EXPECT_EQ(NBRGetTotalPacketsSent(device, &error), 2);
    EXPECT_TRUE(NBRSetTransmitFrequency(device, 5, &error));
    EXPECT_EQ(NBRGetTransmitFrequency(device, &error), 5);
    EXPECT_TRUE(NBRSetHoldTime(device, 255, &error));
    EXPECT_EQ(NBRGetHoldTime(device, &error), 255);
    EXPECT_EQ(error, kUntouched) << "success leaves the error out-argument alone";

    EXPECT_FALSE(NBRSetHoldTime(device, 0, &error));
    EXPECT_EQ(error, static_cast<int32_t>(ERROR_GEN_FAILURE));
    EXPECT_EQ(NBRGetHoldTime(device, nullptr), 255);
    char frame[64] = {};
    error = 0;
    EXPECT_EQ(NBRWritePacket(device, frame, sizeof frame, &error), 0u);
    EXPECT_EQ(error, static_cast<int32_t>(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(NBRCloseInterfaceHandle(device, &error));
    error = 0;
    EXPECT_EQ(NBRGetTransmitFrequency(device, &error), 0);
    EXPECT_EQ(error, static_cast<int32_t>(ERROR_INVALID_HANDLE));
}

TEST_F(NbrIntfTest, NameListsAreCutToTheCallersBufferAndLongerOnesRefused) {
    std::string list;
    while (list.size() < 599) list += "NBR_x ";
    list.resize(599);  // 600 bytes with its NUL: the driver hands it out
    ASSERT_TRUE(Control(IOCTL_FAKE_SET_NAMES, list));
    char names[NBR_DEVICE_NAMES_BYTES + 16];
    std::memset(names, '#', sizeof names);
    int32_t error = kUntouched;
    int32_t count = NBRGetDeviceNames(names, &error);
    EXPECT_EQ(std::strlen(names), 598u);
    EXPECT_EQ(names[599], '#') << "599 bytes at most";
    EXPECT_EQ(count, static_cast<int32_t>(std::count(names, names + 598, ' ')));
    EXPECT_EQ(error, kUntouched);

    ASSERT_TRUE(Control(IOCTL_FAKE_SET_NAMES, list + "NBR_y "));
    EXPECT_EQ(NBRGetDeviceNames(names, &error), 0);
    EXPECT_EQ(error, 1784);

    ASSERT_TRUE(Control(IOCTL_FAKE_SET_NAMES, ""));
    error = kUntouched;
    EXPECT_EQ(NBRGetDeviceNames(names, &error), 0);
    EXPECT_EQ(error, kUntouched) << "no adapters is no failure";
}

TEST_F(NbrIntfTest, LongDeviceIdentifiersAreCutTo98Characters) {
    HANDLE device = NBROpenInterfaceHandle("NBR_test0", nullptr);
    ASSERT_NE(device, nullptr);
    for (size_t length : {98u, 99u, 100u, 300u}) {
        SCOPED_TRACE(length);
        std::string identifier(length, 'h');
        ASSERT_TRUE(Control(IOCTL_FAKE_SET_DEVICE_ID, identifier));
        char id[NBR_DEVICE_ID_BYTES + 8];
        std::memset(id, '#', sizeof id);
        int32_t error = kUntouched;
        EXPECT_TRUE(NBRGetDeviceID(device, id, &error));
        EXPECT_EQ(std::string(id), identifier.substr(0, 98));
        EXPECT_EQ(id[99], '#');
        EXPECT_EQ(error, kUntouched);
    }
    NBRCloseInterfaceHandle(device, nullptr);
}

TEST_F(NbrIntfTest, SynchronousReadReturnsTheDeliveredFrame) {
    HANDLE device = NBROpenInterfaceHandle("NBR_test0", nullptr);
    ASSERT_NE(device, nullptr);
    HANDLE control = NBROpenInterfaceHandle("NBR_test0", nullptr);
    std::thread peer([&] {
        while (PendingReads(control) == 0) std::this_thread::sleep_for(2ms);
        Control(IOCTL_FAKE_DELIVER, "0123456789abcdef-frame", control);
    });
    char frame[16] = {};
    int32_t error = 0;
    EXPECT_EQ(NBRReadPacket(device, frame, sizeof frame, &error), 16u);  // cut to the buffer
    EXPECT_EQ(std::string(frame, 16), "0123456789abcdef");
    peer.join();
    NBRCloseInterfaceHandle(control, nullptr);
    NBRCloseInterfaceHandle(device, nullptr);
}

TEST_F(NbrIntfTest, OverlappedReadsCompleteTimeOutOrAbortAndAreCancelledBeforeReturning) {
    HANDLE device = NBROpenInterfaceHandleAsync("NBR_test0", nullptr);
    HANDLE control = NBROpenInterfaceHandle("NBR_test0", nullptr);
    ASSERT_NE(device, nullptr);
    HANDLE abort = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;

    // A frame arrives.
    auto buffer = std::make_unique<char[]>(64);
    NbrAsyncIo* request = NBRReadPacketAsync(device, buffer.get(), 64, nullptr);
    ASSERT_NE(request, nullptr);
    while (PendingReads(control) == 0) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(Control(IOCTL_FAKE_DELIVER, "frame one", control));
    EXPECT_EQ(NBRWaitForAsyncIoResult(request, abort, &bytes, INFINITE, nullptr), 1);
    EXPECT_EQ(std::string(buffer.get(), bytes), "frame one");

    // Nothing arrives: a time-out of 0 answers -1 at once, and the read no longer waits in the driver.
    request = NBRReadPacketAsync(device, buffer.get(), 64, nullptr);
    ASSERT_NE(request, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NBRWaitForAsyncIoResult(request, abort, &bytes, 0, nullptr), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(PendingReads(control), 0u);
    buffer.reset();  // free: a later frame must not complete into it (ASan)
    EXPECT_FALSE(Control(IOCTL_FAKE_DELIVER, "too late", control));

    // The abort event while the read is pending: 0 at once, read cancelled.
    buffer = std::make_unique<char[]>(64);
    request = NBRReadPacketAsync(device, buffer.get(), 64, nullptr);
    ASSERT_NE(request, nullptr);
    std::thread aborter([&] {
        std::this_thread::sleep_for(50ms);
        SetEvent(abort);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(NBRWaitForAsyncIoResult(request, abort, &bytes, INFINITE, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    aborter.join();
    EXPECT_EQ(PendingReads(control), 0u);

    // Both signalled: the request's own event wins.
    request = NBRReadPacketAsync(device, buffer.get(), 64, nullptr);
    ASSERT_NE(request, nullptr);
    while (PendingReads(control) == 0) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(Control(IOCTL_FAKE_DELIVER, "both", control));
    std::this_thread::sleep_for(500ms);  // the completion reaches this process and sets the request's event
    EXPECT_EQ(NBRWaitForAsyncIoResult(request, abort, &bytes, INFINITE, nullptr), 1);
    EXPECT_EQ(bytes, 4u);
    CloseHandle(abort);
    NBRCloseInterfaceHandle(control, nullptr);
    NBRCloseInterfaceHandle(device, nullptr);
}

// What the driver refuses before making it pending gives no record, and the refusal's error at once: a write
// (the driver serves none) and a read on the control device.
TEST_F(NbrIntfTest, OverlappedRequestsTheDriverRefusesReturnNullWithItsError) {
    HANDLE adapter = NBROpenInterfaceHandleAsync("NBR_test0", nullptr);
    HANDLE control = NBROpenInterfaceHandleAsync("NBR", nullptr);
    ASSERT_NE(adapter, nullptr);
    ASSERT_NE(control, nullptr);
    char buffer[64] = {};
    int32_t error = 0;
    EXPECT_EQ(NBRWritePacketAsync(adapter, buffer, sizeof buffer, &error), nullptr);
    EXPECT_EQ(error, static_cast<int32_t>(ERROR_INVALID_FUNCTION));
    error = 0;
    EXPECT_EQ(NBRReadPacketAsync(control, buffer, sizeof buffer, &error), nullptr);
    EXPECT_EQ(error, static_cast<int32_t>(ERROR_INVALID_FUNCTION));
    NBRCloseInterfaceHandle(control, nullptr);
    NBRCloseInterfaceHandle(adapter, nullptr);
}

// nbr_reader as another process: its output once it ends.
class Reader {
public:
    explicit Reader(const std::string& arguments)
        : output_(std::async(std::launch::async, [command = std::string(NBR_READER) + " " + arguments] {
              std::string text;
              FILE* pipe = popen(command.c_str(), "r");
              char line[256];
              while (pipe && fgets(line, sizeof line, pipe)) text += line;
              if (pipe) pclose(pipe);
              return text;
          })) {}
    std::string Output() { return output_.get(); }

private:
    std::future<std::string> output_;
};

TEST_F(NbrIntfTest, ReaderProgramReadsFramesSynchronouslyAndOverlappedAndAbortsAtOnce) {
    HANDLE control = NBROpenInterfaceHandle("NBR_test0", nullptr);
    ASSERT_NE(control, nullptr);
    std::string frame(60, '\0');
    frame.replace(6, 6, std::string("\x02\x00\x5e\x99\x88\x77", 6));
    auto deliver = [&](int count) {
        for (int i = 0; i < count; ++i) {
            while (PendingReads(control) == 0) std::this_thread::sleep_for(2ms);
            ASSERT_TRUE(Control(IOCTL_FAKE_DELIVER, frame, control));
        }
    };
    for (const char* mode : {"", " --overlapped"}) {
        SCOPED_TRACE(mode);
        Reader reader(std::string("NBR_test0 --count 2") + mode);
        deliver(2);
        EXPECT_EQ(reader.Output(), "frame 60 02:00:5e:99:88:77\nframe 60 02:00:5e:99:88:77\n");
    }
    Reader aborting("NBR_test0 --abort-after 100");
    std::string aborted = aborting.Output();
    EXPECT_EQ(aborted.rfind("aborted 0 ", 0), 0u) << aborted;
    EXPECT_LT(std::stoi(aborted.substr(10)), 1000) << aborted;
    EXPECT_EQ(PendingReads(control), 0u);
    NBRCloseInterfaceHandle(control, nullptr);
}

}  // namespace
