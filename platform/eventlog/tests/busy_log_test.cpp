// A log's first open while another connection holds the new log: the open waits for it within its busy timeout,
// and an open that waits in vain says the log is busy, never that it is corrupt.
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "eventlog_fixture.h"
#include "eventlog_test_messages.h"

namespace eventlog_test {
namespace {

using namespace std::chrono_literals;

enum class JournalMode { RollbackJournal, Wal };

std::ostream& operator<<(std::ostream& out, JournalMode mode) {
    return out << (mode == JournalMode::Wal ? "Wal" : "RollbackJournal");
}

// Another connection in a write transaction on a fresh Application log for as long as it lives: in the rollback
// journal's mode, as the log's first writer is before it changes the log to WAL, or in WAL mode.
class HeldLog {
public:
    HeldLog(const std::filesystem::path& root, JournalMode mode) {
        EXPECT_EQ(sqlite3_open((root / "eventlog" / "application.db").c_str(), &db_), SQLITE_OK);
        if (mode == JournalMode::Wal) exec("PRAGMA journal_mode=WAL");
        exec("BEGIN IMMEDIATE");
    }
    ~HeldLog() {
        exec("COMMIT");
        sqlite3_close(db_);
    }
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;

private:
    void exec(const char* sql) { EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    sqlite3* db_ = nullptr;
};

class BusyLogTest : public EventLogTest, public ::testing::WithParamInterface<JournalMode> {};

TEST_P(BusyLogTest, TheFirstOpenWaitsForTheHolderAndWrites) {
    auto held = std::make_unique<HeldLog>(root_.path(), GetParam());
    std::thread holder([&held] {
        std::this_thread::sleep_for(2s);
        held.reset();
    });
    report(u"OrvikTest", TEST_EVENT_PLAIN, {u"waited"});
    holder.join();
    auto records = readAll(u"Application");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(win::eventMessageText(u"Application", asRecord(records[0])), u"Plain event from waited\r\n");
}

TEST_P(BusyLogTest, AnOpenThatOutwaitsItsTimeoutSaysBusy) {
    {
        HeldLog held(root_.path(), GetParam());
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RegisterEventSourceW(nullptr, u"OrvikTest"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_BUSY);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);  // its busy timeout of 10 s, not a first refusal
    }
    report(u"OrvikTest", TEST_EVENT_PLAIN, {u"released"});
    EXPECT_EQ(readAll(u"Application").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(HolderModes, BusyLogTest, ::testing::Values(JournalMode::RollbackJournal, JournalMode::Wal),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace eventlog_test
