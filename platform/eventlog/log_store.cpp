/*
 * Keeps one event log in a SQLite database under the machine root, one file per log. The file
 * holds a records table keyed by record number and a one-row state table whose generation counter
 * clear increments. open creates the folder and file owner-only, switches the database to
 * write-ahead logging and creates the schema. Each other method prepares a statement and runs it;
 * on failure fail turns the SQLite error into a Windows last error. Record numbers are the table's
 * rowids, assigned by append.
 */
#include "log_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

#include "wal_mode.h"
#include "win/files.h"
#include "win/text.h"

namespace win::evt {
namespace {

// Both the busy handler and the switch to WAL mode wait up to this long for another connection's
// lock.
constexpr std::chrono::milliseconds kBusyTimeout{10000};
// The column order here must match the column indexes that read takes back out.
#define RECORD_COLUMNS \
    "number, time_generated, time_written, event_id, type, category, source, computer, string_count, strings, data"

// INSERT OR IGNORE seeds the state row only when the file is first created, and the CHECK keeps
// that table to a single row.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS records("
    " number INTEGER PRIMARY KEY, time_generated INTEGER NOT NULL, time_written INTEGER NOT NULL,"
    " event_id INTEGER NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL, source TEXT NOT NULL,"
    " computer TEXT NOT NULL, string_count INTEGER NOT NULL, strings BLOB NOT NULL, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS state(id INTEGER PRIMARY KEY CHECK (id = 1), generation INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO state VALUES (1, 0);";

class Statement {
public:
    // A failed prepare leaves stmt_ null, which the bool operator reports; sqlite3_finalize
    // accepts a null statement.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The store's file name: the log name folded to lower case, anything but letters and digits as '_'.
std::string fileNameOf(const std::u16string& logName) {
    std::string name;
    for (char16_t c : logName) {
        // Non-ASCII characters become '_' as well, so "App Log" and "app_log" both give
        // app_log.db.
        if (c < 0x80 && std::isalnum(static_cast<int>(c))) name += static_cast<char>(std::tolower(static_cast<int>(c)));
        else name += '_';
    }
    return name + ".db";
}

std::u16string columnText(sqlite3_stmt* s, int column) {
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    // A NULL column reads as an empty string.
    return win::toUtf16(text ? text : "");
}

}  // namespace

std::unique_ptr<LogStore> LogStore::open(const std::u16string& logName) {
    std::filesystem::path folder = win::machineRoot() / "eventlog";
    // A folder that already exists is accepted as it is.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(ERROR_EVENTLOG_CANT_START);
        return nullptr;
    }
    std::filesystem::path file = folder / fileNameOf(logName);
    // Created owner-only before SQLite opens it; the WAL and shared-memory files take the same mode.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_EVENTLOG_CANT_START);
        return nullptr;
    }
    ::close(fd);
    sqlite3* db = nullptr;
    // READWRITE without CREATE, because the file was just made; FULLMUTEX lets the connection be
    // used from several threads.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // Closed even on failure, since open may still hand back a connection that needs
        // releasing.
        sqlite3_close(db);
        SetLastError(ERROR_EVENTLOG_CANT_START);
        return nullptr;
    }
    // The store owns db from here on, so any later failure closes it through the destructor.
    std::unique_ptr<LogStore> store(new LogStore(db, file));
    sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
    // Each statement of the schema is a write transaction of its own from its start, so it waits through the busy
    // handler; the change to WAL mode waits by trying again.
    if (win::sqlite::useWriteAheadLog(db, kBusyTimeout) != SQLITE_OK || !store->exec("PRAGMA synchronous=NORMAL") ||
        !store->exec(kSchema)) {
        // fail reads the connection's error while the store is still alive; returning then
        // destroys the store.
        store->fail();
        return nullptr;
    }
    return store;
}

LogStore::~LogStore() { sqlite3_close(db_); }

bool LogStore::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool LogStore::fail() {
    int code = sqlite3_errcode(db_);
    // Any code not listed here falls back to ERROR_EVENTLOG_CANT_START.
    SetLastError(code == SQLITE_FULL ? ERROR_LOG_FILE_FULL
                 : code == SQLITE_BUSY || code == SQLITE_LOCKED ? ERROR_BUSY
                 : code == SQLITE_READONLY || code == SQLITE_PERM ? ERROR_ACCESS_DENIED
                 : code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? ERROR_EVENTLOG_FILE_CORRUPT
                                                                 : ERROR_EVENTLOG_CANT_START);
    // Always returns false, so callers can write return fail().
    return false;
}

bool LogStore::scalar(const char* sql, int64_t& value) {
    Statement s(db_, sql);
    // A missing row counts as a failure; every query passed here returns exactly one row.
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return fail();
    value = sqlite3_column_int64(s.get(), 0);
    return true;
}

bool LogStore::append(StoredEvent& e) {
    Statement s(db_,
                "INSERT INTO records(time_generated, time_written, event_id, type, category, source, computer,"
                " string_count, strings, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!s) return fail();
    std::string source = win::toUtf8(e.source), computer = win::toUtf8(e.computer);
    sqlite3_stmt* st = s.get();
    // Each DWORD is bound as a 64-bit integer, so values above INT_MAX stay positive.
    sqlite3_bind_int64(st, 1, e.timeGenerated);
    sqlite3_bind_int64(st, 2, e.timeWritten);
    sqlite3_bind_int64(st, 3, e.eventId);
    sqlite3_bind_int(st, 4, e.type);
    sqlite3_bind_int(st, 5, e.category);
    sqlite3_bind_text(st, 6, source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 7, computer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 8, e.stringCount);
    // Strings are stored as raw UTF-16 bytes, two per character.
    sqlite3_bind_blob(st, 9, e.strings.data(), static_cast<int>(e.strings.size() * 2), SQLITE_TRANSIENT);
    if (e.data.empty()) sqlite3_bind_zeroblob(st, 10, 0);  // a null pointer would bind NULL
    else sqlite3_bind_blob(st, 10, e.data.data(), static_cast<int>(e.data.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) return fail();
    // The new rowid becomes the record number and is written back into the caller's event.
    e.number = static_cast<DWORD>(sqlite3_last_insert_rowid(db_));
    return true;
}

bool LogStore::read(DWORD from, bool forwards, int limit, std::vector<StoredEvent>& out) {
    // The bound is inclusive in both directions, so from itself is returned if it exists; LIMIT
    // caps a single batch.
    Statement s(db_, forwards ? "SELECT " RECORD_COLUMNS " FROM records WHERE number >= ? ORDER BY number ASC LIMIT ?"
                              : "SELECT " RECORD_COLUMNS " FROM records WHERE number <= ? ORDER BY number DESC LIMIT ?");
    if (!s) return fail();
    sqlite3_stmt* st = s.get();
    sqlite3_bind_int64(st, 1, from);
    sqlite3_bind_int(st, 2, limit);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        StoredEvent e;
        e.number = static_cast<DWORD>(sqlite3_column_int64(st, 0));
        e.timeGenerated = static_cast<DWORD>(sqlite3_column_int64(st, 1));
        e.timeWritten = static_cast<DWORD>(sqlite3_column_int64(st, 2));
        e.eventId = static_cast<DWORD>(sqlite3_column_int64(st, 3));
        e.type = static_cast<WORD>(sqlite3_column_int(st, 4));
        e.category = static_cast<WORD>(sqlite3_column_int(st, 5));
        e.source = columnText(st, 6);
        e.computer = columnText(st, 7);
        e.stringCount = static_cast<WORD>(sqlite3_column_int(st, 8));
        auto strings = static_cast<const char16_t*>(sqlite3_column_blob(st, 9));
        // Blob bytes divided by two gives the number of UTF-16 units; an empty blob comes back
        // null, hence the fallback.
        e.strings.assign(strings ? strings : u"", static_cast<size_t>(sqlite3_column_bytes(st, 9)) / 2);
        auto data = static_cast<const uint8_t*>(sqlite3_column_blob(st, 10));
        // An empty data blob leaves data empty.
        if (data) e.data.assign(data, data + sqlite3_column_bytes(st, 10));
        out.push_back(std::move(e));
    }
    // Rows read before a failing step stay in out.
    return rc == SQLITE_DONE || fail();
}

bool LogStore::count(DWORD& records) {
    int64_t value = 0;
    if (!scalar("SELECT count(*) FROM records", value)) return false;
    records = static_cast<DWORD>(value);
    return true;
}

bool LogStore::oldest(DWORD& number) {
    int64_t value = 0;
    // coalesce turns an empty table's NULL into 0, which callers treat as meaning the log is
    // empty.
    if (!scalar("SELECT coalesce(min(number), 0) FROM records", value)) return false;
    number = static_cast<DWORD>(value);
    return true;
}

bool LogStore::newest(DWORD& number) {
    int64_t value = 0;
    if (!scalar("SELECT coalesce(max(number), 0) FROM records", value)) return false;
    number = static_cast<DWORD>(value);
    return true;
}

bool LogStore::generation(int64_t& value) { return scalar("SELECT generation FROM state WHERE id = 1", value); }

bool LogStore::backup(const std::filesystem::path& file) {
    // Created empty and owner-only first: VACUUM INTO fills an empty file, and an existing one is never replaced.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Any other open failure is reported as a missing path.
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
        return false;
    }
    ::close(fd);
    // VACUUM INTO writes a compacted copy of the whole database, including the state row and its
    // generation.
    Statement s(db_, "VACUUM INTO ?");
    if (!s) return fail();
    sqlite3_bind_text(s.get(), 1, file.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        ::unlink(file.c_str());
        SetLastError(ERROR_CANTWRITE);
        return false;
    }
    return true;
}

bool LogStore::clear() {
    // IMMEDIATE takes the write lock up front, waiting through the busy handler, so the delete and
    // the generation bump commit together.
    if (!exec("BEGIN IMMEDIATE")) return fail();
    // Bumping the generation in the same transaction lets every other handle notice the clear on
    // its next read.
    if (!exec("DELETE FROM records; UPDATE state SET generation = generation + 1 WHERE id = 1")) {
        fail();
        // fail runs before ROLLBACK, so the last error reflects the failing statement rather than
        // the rollback.
        exec("ROLLBACK");
        return false;
    }
    // A failing COMMIT is reported through fail like every other step.
    return exec("COMMIT") || fail();
}

}  // namespace win::evt
