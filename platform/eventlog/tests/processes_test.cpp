// One process writes, another reads, through the shared store.
#include <set>
#include <sstream>
#include <thread>

#include "eventlog_fixture.h"
#include "eventlog_test_messages.h"
#include "win/sync.h"

namespace eventlog_test {
namespace {

TEST_F(EventLogTest, WrittenByAPeerReadHere) {
    // The peer parses "0x40070001" as hex; the System record shows the id read back unchanged in
    // this process.
    ASSERT_EQ(runPeer({"write", "nbr", "0x40070001", "nbr", "v1.0.0"}), 0);
    ASSERT_EQ(runPeer({"write", "OrvikTest", "100", "peer"}), 0);

    auto system = readAll(u"System");
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(asRecord(system[0])->EventID, TEST_EVENT_LOADED);
    EXPECT_EQ(win::eventMessageText(u"System", asRecord(system[0])), u"Test driver v1.0.0 is loaded\r\n");
    auto application = readAll(u"Application");
    ASSERT_EQ(application.size(), 1u);
    EXPECT_EQ(win::eventMessageText(u"Application", asRecord(application[0])), u"Plain event from peer\r\n");
}

TEST_F(EventLogTest, WrittenHereReadByAPeer) {
    report(u"OrvikTest", TEST_EVENT_PLAIN, {u"parent"}, std::vector<uint8_t>(3000, 0xAB));
    report(u"Unregistered", 9, {u"no text"});
    std::string out;
    ASSERT_EQ(runPeer({"read", "Application"}, &out), 0);
    // The peer prints the message text raw, so its "\r\n" comes before the peer's own "\n". The
    // record with 3000 data bytes forces the peer to grow its 64-byte buffer.
    EXPECT_EQ(out,
              "1 0x00000064 OrvikTest|Plain event from parent\r\n\n"
              "2 0x00000009 Unregistered|-\n");
}

TEST_F(EventLogTest, ChangeNotificationOfAPeersWrite) {
    HANDLE log = OpenEventLogW(nullptr, u"Application");
    // An auto-reset event, not yet signalled; the zero-timeout wait checks that nothing fired
    // before the peer wrote.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(log && event);
    ASSERT_TRUE(NotifyChangeEventLog(log, event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_EQ(runPeer({"write", "OrvikTest", "100", "noticed"}), 0);
    // The write comes from a separate process, so the notice has to cross processes through the
    // shared store.
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseEventLog(log));
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(EventLogTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 4, kEach = 25;
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so the threads never write the same int.
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i)
                if (runPeer({"write", "OrvikTest", "100", std::to_string(w)}) != 0) ++failures[w];
        });
    }
    for (auto& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    auto records = readAll(u"Application");
    // 4 writers × 25 peer runs each = 100 records, none lost.
    ASSERT_EQ(records.size(), static_cast<size_t>(kWriters * kEach));
    std::set<DWORD> numbers;
    for (const auto& r : records) numbers.insert(asRecord(r)->RecordNumber);
    EXPECT_EQ(numbers.size(), records.size());
    EXPECT_EQ(*numbers.begin(), 1u);
    // 100 distinct numbers with smallest 1 and largest 100 can only be 1 to 100 with no gaps or
    // repeats.
    EXPECT_EQ(*numbers.rbegin(), static_cast<DWORD>(kWriters * kEach));
}

}  // namespace
}  // namespace eventlog_test
