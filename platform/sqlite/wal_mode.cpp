#include "wal_mode.h"

#include <algorithm>
#include <string>
#include <thread>

namespace win::sqlite {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds longestPause{50};

bool busy(int status) {
    int primary = status & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Reading the mode reads the schema first, which waits through the busy handler.
int readJournalMode(sqlite3* db, std::string& mode) {
    sqlite3_stmt* statement = nullptr;
    int status = sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr);
    if (status == SQLITE_OK) {
        status = sqlite3_step(statement);
        if (status == SQLITE_ROW) {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            mode = text ? text : "";
            status = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return status;
}

int tryWriteAheadLog(sqlite3* db) {
    std::string mode;
    int status = readJournalMode(db, mode);
    if (status != SQLITE_OK || mode == "wal") return status;
    return sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
}

}  // namespace

int useWriteAheadLog(sqlite3* db, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::chrono::milliseconds pause{1};
    while (true) {
        int status = tryWriteAheadLog(db);
        Clock::time_point now = Clock::now();
        if (!busy(status) || now >= deadline) return status;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, longestPause);
    }
}

}  // namespace win::sqlite
