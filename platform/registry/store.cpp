/*
 * Keeps the registry in an SQLite database: a keys table forms a tree through parent ids, and a
 * vals table holds each key's values. Names are stored twice, as raw UTF-16 bytes for display and
 * folded for case-insensitive matching, uniqueness and ordering. Store owns the connection and a
 * cache of prepared statements. Statement borrows one cached statement and resets it when done,
 * and Transaction brackets work in BEGIN and COMMIT, rolling back unless committed. SQLite
 * failures become RegistryError exceptions with Win32 codes through fail, and Session hands out
 * one Store per process under a mutex.
 */
#include "store.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "names.h"
#include "wal_mode.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

namespace win::registry {
namespace {

// Used both by SQLite's busy handler and when switching to write-ahead logging.
constexpr std::chrono::milliseconds busyTimeout{30000};

// Windows' limits; longer names are refused, so that every name fits the buffers its readers size.
constexpr size_t maxKeyNameChars = 255;
constexpr size_t maxValueNameChars = 16383;

// parent 0 marks a hive root. AUTOINCREMENT keeps ids of deleted rows from being reused, and
// values enumerate by id, so in insertion order. written holds a FILETIME.
const char* const schema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    class BLOB NOT NULL DEFAULT x'',
    written INTEGER NOT NULL,
    UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key INTEGER NOT NULL,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold));
)sql";

// Serializes the set-up of a new database between processes: an exclusive flock on the folder
// that holds it (SQLite's own locks are fcntl locks, which flock does not touch).
class SetupLock {
public:
    // The folder is everything up to the last slash, or "." without one. If it cannot be opened,
    // set-up goes ahead without the lock; the lock is released when the descriptor closes.
    explicit SetupLock(const std::string& databasePath) {
        std::string folder = databasePath.substr(0, databasePath.rfind('/') + 1);
        fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~SetupLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    SetupLock(const SetupLock&) = delete;
    SetupLock& operator=(const SetupLock&) = delete;

private:
    int fd_ = -1;
};

// The native-order bytes of UTF-16 text, as the name blobs store them; Statement::name reads them
// back.
std::string_view bytesOf(std::u16string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

}  // namespace

uint64_t fileTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// ---- Statements --------------------------------------------------------------------------------

class Store::Statement {
public:
    // Does not own the statement: the handle comes from Store's cache and is shared by every
    // Statement with the same SQL, so only one of those may be in use at a time. The destructor
    // resets it and clears the bindings for the next user.
    Statement(Store& store, sqlite3_stmt* statement) : store_(store), statement_(statement) {}
    ~Statement() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, int64_t value) {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    Statement& bind(int index, std::string_view blob) {
        // An empty blob is bound with a non-null pointer so it is a zero-length blob rather than
        // NULL, which the NOT NULL columns would reject; SQLITE_TRANSIENT makes SQLite copy the
        // bytes.
        check(sqlite3_bind_blob(statement_, index, blob.empty() ? "" : blob.data(), static_cast<int>(blob.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bindName(int index, std::u16string_view name) { return bind(index, bytesOf(name)); }
    Statement& bindFolded(int index, std::u16string_view name) { return bind(index, foldedName(name)); }

    // True for a row, false when done.
    bool step() {
        int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW) return true;
        if (status == SQLITE_DONE) return false;
        // fail throws for every status, so no path falls off the end of step.
        store_.fail(status);
    }
    void run() { step(); }

    int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }
    // Blob bytes read back as UTF-16 units; an odd last byte is dropped.
    std::u16string name(int column) {
        auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        size_t size = static_cast<size_t>(sqlite3_column_bytes(statement_, column));
        std::u16string text(size / sizeof(char16_t), u'\0');
        if (size) std::memcpy(text.data(), bytes, text.size() * sizeof(char16_t));
        return text;
    }
    std::vector<BYTE> bytes(int column) {
        auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
        size_t size = static_cast<size_t>(sqlite3_column_bytes(statement_, column));
        return std::vector<BYTE>(bytes, bytes + size);
    }

private:
    void check(int status) {
        if (status != SQLITE_OK) store_.fail(status);
    }

    Store& store_;
    sqlite3_stmt* statement_;
};

Store::Statement Store::statement(const char* sql) {
    // Statements are looked up by their SQL text, prepared on first use with
    // SQLITE_PREPARE_PERSISTENT, and kept until close.
    for (auto& [text, prepared] : prepared_)
        if (text == sql) return Statement(*this, prepared);
    sqlite3_stmt* prepared = nullptr;
    int status = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    if (status != SQLITE_OK) fail(status);
    prepared_.emplace_back(sql, prepared);
    return Statement(*this, prepared);
}

void Store::execute(const char* sql) {
    int status = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (status != SQLITE_OK) fail(status);
}

void Store::fail(int status) {
    // Extended result codes are cut to the primary code in their low byte. Anything unlisted, a
    // constraint failure included, becomes ERROR_REGISTRY_CORRUPT, and every branch throws.
    switch (status & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        throw RegistryError{ERROR_ACCESS_DENIED};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw RegistryError{ERROR_BUSY};
    case SQLITE_FULL:
        throw RegistryError{ERROR_DISK_FULL};
    case SQLITE_NOMEM:
        throw RegistryError{ERROR_NOT_ENOUGH_MEMORY};
    case SQLITE_CANTOPEN:
        throw RegistryError{ERROR_FILE_NOT_FOUND};
    case SQLITE_IOERR:
        throw RegistryError{ERROR_REGISTRY_IO_FAILED};
    default:
        throw RegistryError{ERROR_REGISTRY_CORRUPT};
    }
}

// ---- Connection --------------------------------------------------------------------------------

Store::Store(const std::string& path, pid_t owner) : path_(path), owner_(owner) {
    // Created for its owner only before SQLite fills it; the WAL and shared memory take its mode.
    int created = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Only the file mode matters here; an open failure is left for sqlite3_open_v2 to report.
    if (created >= 0) ::close(created);
    int status = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
    if (status != SQLITE_OK) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        // When the file cannot be read for lack of permission, access denied is reported instead
        // of SQLite's code.
        if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) throw RegistryError{ERROR_ACCESS_DENIED};
        fail(status);
    }
    sqlite3_busy_timeout(db_, static_cast<int>(busyTimeout.count()));
    // A read-only connection skips WAL and schema set-up, and write transactions on it throw
    // ERROR_ACCESS_DENIED.
    writable_ = sqlite3_db_readonly(db_, "main") == 0;
    if (!writable_) return;
    try {
        prepareForWriting();
    } catch (...) {
        close();
        throw;
    }
    restrictToOwner();
}

void Store::restrictToOwner() const {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = path_ + suffix;
        struct stat info {};
        // Only files the effective user owns are changed, losing their group and other bits;
        // missing files and chmod failures are passed over.
        if (::stat(file.c_str(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
            ::chmod(file.c_str(), info.st_mode & 0700);
    }
}

void Store::prepareForWriting() {
    // Keep the WAL and shared-memory files when the last connection closes, so that readers
    // without write access to the machine root can always open the database.
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    execute("PRAGMA synchronous=NORMAL");
    // Held through the switch to WAL and the schema creation, and released when this function
    // returns.
    SetupLock setup(path_);
    int status = win::sqlite::useWriteAheadLog(db_, busyTimeout);
    if (status != SQLITE_OK) fail(status);
    createSchema();
}

Store::~Store() { close(); }

// Statements are finalized before the connection closes. db_ and the cache are cleared, so a
// second call does nothing.
void Store::close() {
    for (auto& entry : prepared_) sqlite3_finalize(entry.second);
    prepared_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Store::createSchema() {
    Transaction transaction(*this, Transaction::Write);
    execute(schema);
    // The two hive rows take fixed ids, and INSERT OR IGNORE makes rerunning this on an existing
    // database harmless.
    for (auto [id, name] : {std::pair<KeyId, std::u16string_view>{machineHive(), u"MACHINE"}, {usersHive(), u"USER"}})
        statement("INSERT OR IGNORE INTO keys(id, parent, name, fold, written) VALUES(?, 0, ?, ?, ?)")
            .bind(1, id).bindName(2, name).bindFolded(3, name).bind(4, static_cast<int64_t>(fileTimeNow())).run();
    // The keys every Windows machine has, and those the predefined views show.
    const std::pair<KeyId, std::u16string_view> standardKeys[] = {
        {machineHive(), u"SOFTWARE"}, {machineHive(), u"SOFTWARE\\Classes"}, {machineHive(), u"SYSTEM"},
        {usersHive(), u".DEFAULT"}};
    for (auto [hive, path] : standardKeys) {
        KeyId key = hive;
        // Each path is walked one component at a time, adding only what is missing:
        // "SOFTWARE\\Classes" finds or adds SOFTWARE, then Classes below it.
        for (std::u16string_view name : pathComponents(path)) {
            auto existing = child(key, name);
            key = existing ? *existing : addChild(key, name, u"");
        }
    }
    transaction.commit();
}

void Store::flush() {
    int status = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // A passive checkpoint copies what it can without waiting; SQLITE_BUSY is not treated as
    // failure.
    if (status != SQLITE_OK && status != SQLITE_BUSY) fail(status);
}

// ---- Transactions ------------------------------------------------------------------------------

Store::Transaction::Transaction(Store& store, Kind kind) : store_(store) {
    if (kind == Write && !store.writable()) throw RegistryError{ERROR_ACCESS_DENIED};
    // BEGIN IMMEDIATE takes the write lock at once, so contention shows up here, after the busy
    // timeout, rather than midway through the writes.
    store.statement(kind == Write ? "BEGIN IMMEDIATE" : "BEGIN").run();
    open_ = true;
}

Store::Transaction::~Transaction() {
    if (open_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);  // never throws
}

void Store::Transaction::commit() {
    store_.statement("COMMIT").run();
    // open_ is cleared only once COMMIT succeeds; if it throws, the destructor rolls back.
    open_ = false;
}

// ---- Keys --------------------------------------------------------------------------------------

std::optional<KeyId> Store::child(KeyId parent, std::u16string_view name) {
    // The UNIQUE(parent, fold) constraint allows at most one match, found regardless of case.
    auto query = statement("SELECT id FROM keys WHERE parent = ? AND fold = ?");
    query.bind(1, parent).bindFolded(2, name);
    if (!query.step()) return std::nullopt;
    return query.integer(0);
}

KeyId Store::addChild(KeyId parent, std::u16string_view name, std::u16string_view keyClass) {
    // A name differing only in case from an existing sibling breaks UNIQUE(parent, fold) and
    // reaches fail as ERROR_REGISTRY_CORRUPT. The parent's written time is updated.
    if (name.size() > maxKeyNameChars) throw RegistryError{ERROR_INVALID_PARAMETER};
    statement("INSERT INTO keys(parent, name, fold, class, written) VALUES(?, ?, ?, ?, ?)")
        .bind(1, parent).bindName(2, name).bindFolded(3, name).bindName(4, keyClass)
        .bind(5, static_cast<int64_t>(fileTimeNow())).run();
    KeyId key = sqlite3_last_insert_rowid(db_);
    touch(parent);
    return key;
}

bool Store::exists(KeyId key) {
    return statement("SELECT 1 FROM keys WHERE id = ?").bind(1, key).step();
}

bool Store::hasChildren(KeyId key) {
    return statement("SELECT 1 FROM keys WHERE parent = ? LIMIT 1").bind(1, key).step();
}

std::optional<SubKey> Store::childAt(KeyId parent, DWORD index) {
    // Returns the index-th child in folded-name order, the order childNames uses; an index past
    // the end gives nullopt.
    auto query = statement("SELECT name, class, written FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
    query.bind(1, parent).bind(2, static_cast<int64_t>(index));
    if (!query.step()) return std::nullopt;
    return SubKey{query.name(0), query.name(1), static_cast<uint64_t>(query.integer(2))};
}

std::vector<KeyId> Store::children(KeyId parent) {
    // There is no ORDER BY, so the order is whatever SQLite returns.
    auto query = statement("SELECT id FROM keys WHERE parent = ?");
    query.bind(1, parent);
    std::vector<KeyId> keys;
    while (query.step()) keys.push_back(query.integer(0));
    return keys;
}

std::vector<std::u16string> Store::childNames(KeyId parent) {
    auto query = statement("SELECT name FROM keys WHERE parent = ? ORDER BY fold");
    query.bind(1, parent);
    std::vector<std::u16string> names;
    while (query.step()) names.push_back(query.name(0));
    return names;
}

// Removes only this key's values and its own row; subkey rows are left as they are. A key already
// gone or a hive root yields parent 0, and then no parent is touched.
void Store::removeKey(KeyId key) {
    statement("DELETE FROM vals WHERE key = ?").bind(1, key).run();
    auto parent = statement("SELECT parent FROM keys WHERE id = ?");
    parent.bind(1, key);
    KeyId parentKey = parent.step() ? parent.integer(0) : 0;
    statement("DELETE FROM keys WHERE id = ?").bind(1, key).run();
    if (parentKey) touch(parentKey);
}

void Store::touch(KeyId key) {
    statement("UPDATE keys SET written = ? WHERE id = ?").bind(1, static_cast<int64_t>(fileTimeNow())).bind(2, key).run();
}

KeyStatistics Store::statistics(KeyId key) {
    // length() counts blob bytes, which are halved to UTF-16 characters. With no rows max() is
    // NULL and reads as 0, so a key without subkeys or values reports zeros.
    KeyStatistics statistics;
    auto own = statement("SELECT class, written FROM keys WHERE id = ?");
    own.bind(1, key);
    if (!own.step()) throw RegistryError{ERROR_KEY_DELETED};
    statistics.keyClass = own.name(0);
    statistics.written = static_cast<uint64_t>(own.integer(1));
    auto sub = statement("SELECT count(*), max(length(name)), max(length(class)) FROM keys WHERE parent = ?");
    sub.bind(1, key).step();
    statistics.subKeys = static_cast<DWORD>(sub.integer(0));
    statistics.maxSubKeyChars = static_cast<DWORD>(sub.integer(1) / 2);
    statistics.maxClassChars = static_cast<DWORD>(sub.integer(2) / 2);
    auto vals = statement("SELECT count(*), max(length(name)), max(length(data)) FROM vals WHERE key = ?");
    vals.bind(1, key).step();
    statistics.values = static_cast<DWORD>(vals.integer(0));
    statistics.maxValueNameChars = static_cast<DWORD>(vals.integer(1) / 2);
    statistics.maxValueBytes = static_cast<DWORD>(vals.integer(2));
    return statistics;
}

// ---- Values ------------------------------------------------------------------------------------

std::optional<StoredValue> Store::value(KeyId key, std::u16string_view name) {
    // Matched regardless of case; the name returned keeps its stored case.
    auto query = statement("SELECT name, type, data FROM vals WHERE key = ? AND fold = ?");
    query.bind(1, key).bindFolded(2, name);
    if (!query.step()) return std::nullopt;
    return StoredValue{query.name(0), static_cast<DWORD>(query.integer(1)), query.bytes(2)};
}

std::optional<StoredValue> Store::valueAt(KeyId key, DWORD index) {
    // Ordered by id, so the index follows insertion order, as values() does.
    auto query = statement("SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    query.bind(1, key).bind(2, static_cast<int64_t>(index));
    if (!query.step()) return std::nullopt;
    return StoredValue{query.name(0), static_cast<DWORD>(query.integer(1)), query.bytes(2)};
}

std::vector<StoredValue> Store::values(KeyId key) {
    auto query = statement("SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
    query.bind(1, key);
    std::vector<StoredValue> values;
    while (query.step()) values.push_back({query.name(0), static_cast<DWORD>(query.integer(1)), query.bytes(2)});
    return values;
}

// Names past 16383 characters are refused before writing; an empty name is stored like any other,
// and the key's written time is updated.
void Store::setValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, size_t bytes) {
    if (name.size() > maxValueNameChars) throw RegistryError{ERROR_INVALID_PARAMETER};
    // An existing value keeps its name's case and its place in the enumeration order.
    statement("INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
              "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data")
        .bind(1, key).bindName(2, name).bindFolded(3, name).bind(4, static_cast<int64_t>(type))
        .bind(5, std::string_view(reinterpret_cast<const char*>(data), bytes)).run();
    touch(key);
}

bool Store::removeValue(KeyId key, std::u16string_view name) {
    statement("DELETE FROM vals WHERE key = ? AND fold = ?").bind(1, key).bindFolded(2, name).run();
    // Counts the rows the DELETE just removed; with none, the key's written time is left alone.
    if (sqlite3_changes(db_) == 0) return false;
    touch(key);
    return true;
}

// ---- Session -----------------------------------------------------------------------------------

namespace {
// One connection per process, reached only under sessionMutex, which each Session takes as it is
// built.
std::mutex sessionMutex;
std::unique_ptr<Store> processStore;
}  // namespace

Session::Session() : lock_(sessionMutex) {
    std::string path = (win::machineRoot() / "registry.db").string();
    pid_t self = ::getpid();
    if (processStore && processStore->owner() != self) {
        // Inherited through fork: the connection belongs to the parent, so leave it untouched.
        (void)processStore.release();
    }
    // A changed machine root closes the old store and opens one at the new path.
    if (processStore && processStore->path() != path) processStore.reset();
    if (!processStore) processStore = std::make_unique<Store>(path, self);
    store_ = processStore.get();
}

}  // namespace win::registry
