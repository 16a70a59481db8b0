// The I/O manager over the device socket: the test driver loaded in this process, used through the files
// family's device calls (CreateFile "\\.\KTest", DeviceIoControl, ReadFile/WriteFile, overlapped I/O, cancel).
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <tuple>

#include "device_protocol.h"
#include "test_driver.h"
#include "testsupport/realtime_priority.h"
#include "testsupport/scoped_machine_root.h"
#include "win/eventlog.h"
#include "win/sync.h"

namespace {

using namespace std::chrono_literals;
using win::kernel::LoadedDriver;

class DeviceIo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(LoadedDriver::load(KTEST_DRIVER, u"KTest", driver_), STATUS_SUCCESS); }
    void TearDown() override { driver_.reset(); }

    static HANDLE open(DWORD flags = 0) {
        return CreateFileW(u"\\\\.\\KTest", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    }
    static ULONG queryUlong(HANDLE device, DWORD code) {
        ULONG value = 0xFFFFFFFF;
        DWORD bytes = 0;
        EXPECT_TRUE(DeviceIoControl(device, code, nullptr, 0, &value, sizeof value, &bytes, nullptr));
        return value;
    }
    static void completeLater(HANDLE device, ULONG ms) {
        DWORD bytes;
        ASSERT_TRUE(DeviceIoControl(device, IOCTL_KTEST_COMPLETE_LATER, &ms, sizeof ms, nullptr, 0, &bytes, nullptr));
    }
    static void waitForQueuedReads(HANDLE device, ULONG count) {
        for (int i = 0; i < 500 && queryUlong(device, IOCTL_KTEST_QUEUED_READS) != count; ++i)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(queryUlong(device, IOCTL_KTEST_QUEUED_READS), count);
    }

    testsupport::ScopedMachineRoot root_;
    std::unique_ptr<LoadedDriver> driver_;
};

// A client of the test device that speaks the device protocol itself, as a hostile one may.
class RawClient {
public:
    RawClient() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (win::device::socketDirectory() / "KTest").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // Opens the device: true when the host answers with success.
    bool open() {
        const DWORD access = GENERIC_READ | GENERIC_WRITE;
        const std::u16string name = u"KTest";
        if (!connected_ || !win::device::sendMessage(fd_.get(), win::device::Kind::Create, 0, &access, sizeof access,
                                                     name.data(), name.size() * sizeof(char16_t)))
            return false;
        win::device::MessageReader replies(fd_.get());  // the host sends nothing else before a request
        win::device::Header header;
        std::vector<uint8_t> body;
        win::device::ReplyHead reply{};
        if (!replies.next(header, body) || body.size() < sizeof reply) return false;
        std::memcpy(&reply, body.data(), sizeof reply);
        return reply.status == STATUS_SUCCESS;
    }
    bool send(uint32_t bodySize, uint8_t kind, uint64_t id, const std::vector<uint8_t>& body) {
        const win::device::Header header{bodySize, kind, {}, id};
        return win::device::sendBytes(fd_.get(), &header, sizeof header) &&
               win::device::sendBytes(fd_.get(), body.data(), body.size());
    }
    // Whether the host ends the connection within five seconds; what it sends before is passed over.
    bool endedByHost() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        char scratch[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{fd_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t n = ::recv(fd_.get(), scratch, sizeof scratch, 0);
            if (n <= 0) return n == 0 || errno == ECONNRESET;
        }
    }
    // Sends the bytes, reading nothing, until the host has taken them all or takes nothing more for a second;
    // the number of bytes it took.
    size_t sendUntilRefused(const std::vector<uint8_t>& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            pollfd writable{fd_.get(), POLLOUT, 0};
            if ((n < 0 && errno != EAGAIN) || ::poll(&writable, 1, 1000) <= 0) break;
        }
        return sent;
    }
    // The bytes the host has sent that this client has not read.
    size_t unreadBytes() const {
        int queued = 0;
        return ::ioctl(fd_.get(), FIONREAD, &queued) == 0 ? static_cast<size_t>(queued) : 0;
    }
    // Reads and passes over this many bytes; false when they do not come within ten seconds.
    bool skip(size_t size) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<char> scratch(64 * 1024);
        while (size > 0) {
            pollfd readable{fd_.get(), POLLIN, 0};
            if (std::chrono::steady_clock::now() >= deadline || ::poll(&readable, 1, 100) < 0) return false;
            const ssize_t n = ::recv(fd_.get(), scratch.data(), std::min(size, scratch.size()), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return false;
            if (n > 0) size -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    win::UniqueFd fd_;
    bool connected_ = false;
};

std::vector<uint8_t> bytesOf(uint32_t value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

constexpr size_t kEchoRequestSize = sizeof(win::device::Header) + sizeof(win::device::ControlHead);

// Echo controls of nothing, each answered at once, as one stream.
std::vector<uint8_t> echoRequests(size_t count) {
    std::vector<uint8_t> requests(count * kEchoRequestSize);
    for (size_t i = 0; i < count; ++i) {
        const win::device::Header header{sizeof(win::device::ControlHead), uint8_t(win::device::Kind::Control), {}, i + 1};
        const win::device::ControlHead control{IOCTL_KTEST_ECHO, 0};
        std::memcpy(&requests[i * kEchoRequestSize], &header, sizeof header);
        std::memcpy(&requests[i * kEchoRequestSize + sizeof header], &control, sizeof control);
    }
    return requests;
}

size_t openDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(DeviceIo, OpenCloseAndUnknownDevice) {
    HANDLE device = open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_EQ(CreateFileA("\\\\.\\NoSuchDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE lower = CreateFileA("\\\\.\\ktest", GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(lower, INVALID_HANDLE_VALUE) << "link names are case-insensitive; the disposition is ignored";
    CloseHandle(lower);
}

TEST_F(DeviceIo, BufferedDeviceControlsAndStatusMapping) {
    HANDLE device = open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    char input[] = "hello", output[16] = {};
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_KTEST_ECHO, input, 5, output, sizeof output, &bytes, nullptr));
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(std::string(output, 5), "hello");
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_KTEST_ECHO, input, 5, output, 4, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(bytes, 0u);

    struct Row {
        uint32_t status;
        DWORD error;
    };
    const Row rows[] = {{0xC0000010, ERROR_INVALID_FUNCTION}, {0xC00000E8, 1784},         {0xC0000001, ERROR_GEN_FAILURE},
                        {0xC00000BB, ERROR_NOT_SUPPORTED},    {0xC000009A, 1450},         {0xC0000120, ERROR_OPERATION_ABORTED},
                        {0xC0000034, ERROR_FILE_NOT_FOUND},   {0xC000000D, ERROR_INVALID_PARAMETER}};
    for (const Row& row : rows) {
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(device, IOCTL_KTEST_FAIL_WITH, const_cast<uint32_t*>(&row.status), 4, nullptr, 0,
                                     &bytes, nullptr));
        EXPECT_EQ(GetLastError(), row.error) << std::hex << row.status;
    }
    EXPECT_FALSE(DeviceIoControl(device, CTL_CODE(0x8000, 0x9FF, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0, nullptr,
                                 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION) << "an unknown code";
    for (int i = 0; i < 500 && queryUlong(device, IOCTL_KTEST_TICKS) == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_GT(queryUlong(device, IOCTL_KTEST_TICKS), 0u) << "the driver's periodic timer runs its DPC";
    CloseHandle(device);
}

// The hand-over of a request to the driver is not left waiting behind ordinary threads.
TEST_F(DeviceIo, RequestsReachTheDriverAboveOrdinaryThreads) {
    if (!testsupport::mayUseRealtimePriorities()) GTEST_SKIP() << "the process may not use realtime priorities";
    HANDLE device = open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(queryUlong(device, IOCTL_KTEST_DISPATCH_POLICY), ULONG(SCHED_FIFO));
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER) << "the caller's own thread is left as it is";
    CloseHandle(device);
}

TEST_F(DeviceIo, SynchronousReadWaitsForAWrite) {
    HANDLE reader = open(), writer = open();
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    DWORD got = 0;
    std::thread read([&] { EXPECT_TRUE(ReadFile(reader, buffer, 3, &got, nullptr)); });
    waitForQueuedReads(writer, 1);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, "abcdef", 6, &written, nullptr));
    read.join();
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(got, 3u) << "a read gets at most its length";
    EXPECT_EQ(std::string(buffer, got), "abc");
    EXPECT_FALSE(WriteFile(writer, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND) << "no read queued";
    CloseHandle(reader);
    CloseHandle(writer);
}

// A read the driver keeps pending answers ERROR_IO_PENDING and completes later; a request the driver completes
// without making it pending answers the overlapped call itself: a refusal fails it with its error, its event left
// unset; a success returns TRUE with the OVERLAPPED filled and its event set.
TEST_F(DeviceIo, OverlappedRequestsPendOrAnswerAtOnce) {
    HANDLE device = open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    char buffer[16] = {};
    DWORD bytes = 99;
    EXPECT_FALSE(ReadFile(device, buffer, sizeof buffer, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the event is reset when the request starts";
    EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(overlapped.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
    completeLater(device, 30);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(device, &overlapped, &bytes, FALSE));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(std::string(buffer, bytes), "late");

    ULONG status = 0xC000000D;  // STATUS_INVALID_PARAMETER
    EXPECT_FALSE(DeviceIoControl(device, IOCTL_KTEST_FAIL_WITH, &status, sizeof status, nullptr, 0, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(GetOverlappedResult(device, &overlapped, &bytes, TRUE)) << "answers at once, with the same error";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_FALSE(WriteFile(device, "x", 1, nullptr, &overlapped));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND) << "a write with no read queued";

    char text[] = "now", echoed[8] = {};
    EXPECT_TRUE(DeviceIoControl(device, IOCTL_KTEST_ECHO, text, 3, echoed, sizeof echoed, &bytes, &overlapped));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    bytes = 0;
    EXPECT_TRUE(GetOverlappedResult(device, &overlapped, &bytes, FALSE));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(std::string(echoed, 3), "now");
    CloseHandle(event);
    CloseHandle(device);
}

TEST_F(DeviceIo, CancelIoExAndCloseWithReadsPending) {
    HANDLE device = open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    OVERLAPPED first{}, second{}, third{};
    char a[4], b[4], c[4];
    for (auto [ov, buffer] : {std::pair{&first, a}, std::pair{&second, b}, std::pair{&third, c}}) {
        EXPECT_FALSE(ReadFile(device, buffer, sizeof a, nullptr, ov));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    HANDLE other = open();
    waitForQueuedReads(other, 3);
    EXPECT_TRUE(CancelIoEx(device, &second));
    DWORD bytes;
    EXPECT_FALSE(GetOverlappedResult(device, &second, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(CancelIoEx(device, &second));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    waitForQueuedReads(other, 2);

    EXPECT_TRUE(CloseHandle(device)) << "the close cancels what is pending and waits for it";
    for (OVERLAPPED* ov : {&first, &third}) EXPECT_EQ(ov->Internal, static_cast<ULONG_PTR>(STATUS_CANCELLED));
    EXPECT_EQ(queryUlong(other, IOCTL_KTEST_QUEUED_READS), 0u);
    CloseHandle(other);
}

TEST_F(DeviceIo, ClientThatDiesLeavesNoReadQueued) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE device = open(FILE_FLAG_OVERLAPPED);
        static OVERLAPPED ov[2];
        static char buffer[2][8];
        for (int i = 0; i < 2; ++i) ReadFile(device, buffer[i], 8, nullptr, &ov[i]);
        ULONG ms = 0;
        for (int i = 0; i < 500; ++i) {
            DWORD bytes;
            ULONG queued = 0;
            DeviceIoControl(device, IOCTL_KTEST_QUEUED_READS, &ms, 0, &queued, 4, &bytes, nullptr);
            if (queued == 2) _exit(0);
            usleep(2000);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    HANDLE device = open();
    waitForQueuedReads(device, 0);
    CloseHandle(device);
}

// A malformed stream ends its own connection at once (the client sees the end without another client
// connecting), cancels what it left pending, and leaves the host serving everyone else.
TEST_F(DeviceIo, MalformedStreamEndsItsConnectionAlone) {
    using win::device::Kind;
    const uint8_t read = uint8_t(Kind::Read), control = uint8_t(Kind::Control);
    const struct {
        const char* name;
        std::vector<std::tuple<uint32_t, uint8_t, uint64_t, std::vector<uint8_t>>> messages;  // size, kind, id, body
    } rows[] = {
        {"two pending reads with one id", {{4, read, 7, bytesOf(4)}, {4, read, 7, bytesOf(4)}}},
        {"an unknown kind", {{0, 99, 1, {}}}},
        {"a read without its whole length", {{3, read, 1, {1, 2, 3}}}},
        {"a read above the largest", {{4, read, 1, bytesOf(win::device::kMaxData + 1)}}},
        {"a device control shorter than its head", {{4, control, 1, bytesOf(IOCTL_KTEST_ECHO)}}},
        {"a second create", {{4, uint8_t(Kind::Create), 1, bytesOf(GENERIC_READ)}}},
        {"a body announced above the largest message, none of it sent", {{win::device::kMaxBody + 1, read, 1, {}}}},
    };
    HANDLE device = open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient client;
        ASSERT_TRUE(client.open()) << "the host answers a new open";
        for (const auto& [size, kind, id, body] : row.messages) ASSERT_TRUE(client.send(size, kind, id, body));
        EXPECT_TRUE(client.endedByHost());
        waitForQueuedReads(device, 0);
    }
    char text[] = "still served", echoed[sizeof text] = {};
    DWORD bytes = 0;
    EXPECT_TRUE(DeviceIoControl(device, IOCTL_KTEST_ECHO, text, sizeof text, echoed, sizeof echoed, &bytes, nullptr));
    EXPECT_STREQ(echoed, text);
    CloseHandle(device);
}

// A client that sends requests without reading their replies: the host stops reading from it while a bounded
// amount of its replies waits, serves the rest once the client has read them, and ends the connection as soon
// as the client closes.
TEST_F(DeviceIo, ClientThatReadsNoRepliesHoldsTheHostToABoundedBacklog) {
    constexpr size_t kRequests = 400'000;
    constexpr size_t kReplySize = sizeof(win::device::Header) + sizeof(win::device::ReplyHead);
    const std::vector<uint8_t> requests = echoRequests(kRequests);
    const size_t descriptorsBefore = openDescriptors();
    auto client = std::make_unique<RawClient>();
    ASSERT_TRUE(client->open());

    const size_t taken = client->sendUntilRefused(requests) / kEchoRequestSize;
    EXPECT_LT(taken, kRequests) << "the host went on reading";
    // What the host took and has not sent (its replies in hand and the requests it has yet to read): the 1 MiB
    // of replies it holds at most, with what its socket buffers hold.
    EXPECT_LE(taken * kReplySize - client->unreadBytes(), size_t(4) << 20);

    EXPECT_TRUE(client->skip(taken * kReplySize)) << "every request taken is answered once the client reads";
    client.reset();
    for (int i = 0; i < 1000 && openDescriptors() != descriptorsBefore; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(openDescriptors(), descriptorsBefore) << "the closed connection's socket is still open in the host";
}

// The host stops (the driver unloads) in bounded time though a client leaves its replies unread.
TEST_F(DeviceIo, HostStopsThoughAClientReadsNoReplies) {
    auto client = std::make_unique<RawClient>();
    ASSERT_TRUE(client->open());
    ASSERT_GT(client->sendUntilRefused(echoRequests(400'000)), 0u);
    auto stopped = std::async(std::launch::async, [&] { driver_.reset(); });
    EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready) << "the stop waits for the client";
    client.reset();  // lets a stop held by it end
}

// The socket admits root and the host's own user only: anyone else is told access is denied.
TEST_F(DeviceIo, AnotherUserIsDeniedAccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to open as another user";
    ::chmod(root_.path().c_str(), 0755);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        HANDLE device = open();
        ::_exit(device == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError() & 0x7F) : 127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(ERROR_ACCESS_DENIED));
}

TEST_F(DeviceIo, ErrorLogEntryReachesTheSystemLogWithItsStringBounded) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\KTest", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    HANDLE device = open();
    ULONG id = 0xC0070007;
    DWORD bytes;
    ASSERT_TRUE(DeviceIoControl(device, IOCTL_KTEST_LOG, &id, sizeof id, nullptr, 0, &bytes, nullptr));
    CloseHandle(device);

    HANDLE log = OpenEventLogW(nullptr, u"System");
    ASSERT_NE(log, nullptr);
    std::vector<BYTE> buffer(64 * 1024);
    DWORD read = 0, needed = 0;
    ASSERT_TRUE(ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &read, &needed));
    CloseEventLog(log);
    auto record = reinterpret_cast<EVENTLOGRECORD*>(buffer.data());
    EXPECT_EQ(record->EventID, id);
    EXPECT_EQ(record->EventType, EVENTLOG_ERROR_TYPE);
    ASSERT_EQ(record->NumStrings, 2);
    auto strings = reinterpret_cast<const char16_t*>(buffer.data() + record->StringOffset);
    EXPECT_EQ(std::u16string(strings), u"KTest") << "%1 is the driver's name";
    std::u16string cut(strings + 6);
    EXPECT_EQ(cut, std::u16string((ERROR_LOG_MAXIMUM_SIZE - sizeof(IO_ERROR_LOG_PACKET)) / 2, u'x'))
        << "a string without its NUL ends with the entry";
}

size_t threadCount() {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

TEST(DriverLoading, HundredLoadsAndUnloadsLeaveNoPoolAndNoThread) {
    testsupport::ScopedMachineRoot root;
    size_t threadsBefore = threadCount();
    for (int i = 0; i < 100; ++i) {
        std::unique_ptr<LoadedDriver> driver;
        ASSERT_EQ(LoadedDriver::load(KTEST_DRIVER, u"KTest", driver), STATUS_SUCCESS);
        HANDLE device = CreateFileW(u"\\\\.\\KTest", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                    nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        OVERLAPPED ov{};
        char buffer[4];
        ReadFile(device, buffer, sizeof buffer, nullptr, &ov);
        driver.reset();  // the open is ended by the unload: its read completes cancelled
        DWORD bytes;
        EXPECT_FALSE(GetOverlappedResult(device, &ov, &bytes, TRUE));
        CloseHandle(device);
        ASSERT_TRUE(win::kernel::poolUsage().empty()) << "cycle " << i;
        ASSERT_EQ(win::kernel::liveSystemThreads(), 0u) << "cycle " << i;
    }
    for (int i = 0; i < 200 && threadCount() > threadsBefore; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(threadCount(), threadsBefore);
}

TEST(DriverLoading, FailedEntryLeavesNoDevice) {
    testsupport::ScopedMachineRoot root;
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KTest\\Parameters", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    RegSetValueExW(key, u"FailEntry", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    std::unique_ptr<LoadedDriver> driver;
    EXPECT_EQ(LoadedDriver::load(KTEST_DRIVER, u"KTest", driver), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(CreateFileA("\\\\.\\KTest", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(win::kernel::poolUsage().empty());
}

TEST(KernelRegistry, CreateDispositionAndValueProbes) {
    testsupport::ScopedMachineRoot root;
    UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\nbr\\Parameters");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    ULONG disposition = 0;
    ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Version");
    const char16_t text[] = u"NBR v1.0\0";
    ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_MULTI_SZ, const_cast<char16_t*>(text), sizeof text), STATUS_SUCCESS);
    ZwClose(key);

    UNICODE_STRING upper = RTL_CONSTANT_STRING(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\NBR\\Parameters");
    InitializeObjectAttributes(&attributes, &upper, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ULONG needed = 0;
    BYTE small[4];
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, small, sizeof small, &needed), STATUS_BUFFER_TOO_SMALL);
    const ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    EXPECT_EQ(needed, header + sizeof text);
    std::vector<BYTE> buffer(needed);
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(), needed - 1, &needed),
              STATUS_BUFFER_OVERFLOW);
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(), needed, &needed), STATUS_SUCCESS);
    auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
    EXPECT_EQ(info->Type, REG_MULTI_SZ);
    EXPECT_EQ(info->DataLength, sizeof text);
    UNICODE_STRING missing = RTL_CONSTANT_STRING(u"Platform");
    EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, buffer.data(), needed, &needed),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
    UNICODE_STRING absent = RTL_CONSTANT_STRING(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Absent");
    InitializeObjectAttributes(&attributes, &absent, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
