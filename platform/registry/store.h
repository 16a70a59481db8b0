// The machine's registry database: one SQLite file per machine root, one connection per process.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/base.h"

struct sqlite3;
struct sqlite3_stmt;

namespace win::registry {

using KeyId = int64_t;

// A failure of a registry operation, carried to the API boundary as its Win32 error.
struct RegistryError {
    DWORD code;
};

struct StoredValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct SubKey {
    std::u16string name;
    std::u16string keyClass;
    uint64_t written = 0;  // FILETIME ticks
};

struct KeyStatistics {
    std::u16string keyClass;
    uint64_t written = 0;
    DWORD subKeys = 0;
    DWORD maxSubKeyChars = 0;
    DWORD maxClassChars = 0;
    DWORD values = 0;
    DWORD maxValueNameChars = 0;
    DWORD maxValueBytes = 0;
};

class Store {
public:
    Store(const std::string& path, pid_t owner);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& path() const { return path_; }
    pid_t owner() const { return owner_; }
    // Whether this process may change the registry (it can write the database file).
    bool writable() const { return writable_; }

    KeyId machineHive() const { return 1; }
    KeyId usersHive() const { return 2; }

    // ---- keys
    std::optional<KeyId> child(KeyId parent, std::u16string_view name);
    KeyId addChild(KeyId parent, std::u16string_view name, std::u16string_view keyClass);
    bool exists(KeyId key);
    bool hasChildren(KeyId key);
    std::optional<SubKey> childAt(KeyId parent, DWORD index);
    std::vector<KeyId> children(KeyId parent);
    std::vector<std::u16string> childNames(KeyId parent);
    void removeKey(KeyId key);  // the key and its values; children must be gone
    void touch(KeyId key);
    KeyStatistics statistics(KeyId key);

    // ---- values
    std::optional<StoredValue> value(KeyId key, std::u16string_view name);
    std::optional<StoredValue> valueAt(KeyId key, DWORD index);
    std::vector<StoredValue> values(KeyId key);
    void setValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, size_t bytes);
    bool removeValue(KeyId key, std::u16string_view name);

    // Writes committed transactions back into the database file.
    void flush();

    // One transaction: a read sees one state of the database; a write (IMMEDIATE) excludes other
    // writers from its start. Rolled back unless committed.
    class Transaction {
    public:
        enum Kind { Read, Write };
        Transaction(Store& store, Kind kind);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        Store& store_;
        bool open_ = false;
    };

private:
    class Statement;
    Statement statement(const char* sql);
    void execute(const char* sql);
    void prepareForWriting();  // WAL mode and the schema, once per database
    // The registry holds secrets (community strings): its files are readable by their owner only,
    // also when an older store was made open to others.
    void restrictToOwner() const;
    void createSchema();
    void close();
    [[noreturn]] void fail(int status);

    std::string path_;
    pid_t owner_;
    sqlite3* db_ = nullptr;
    bool writable_ = false;
    std::vector<std::pair<const char*, sqlite3_stmt*>> prepared_;
};

// The calling process's connection to the current machine root's registry, held under a lock for
// the life of the session. Reconnects when the machine root changed or the process was forked.
class Session {
public:
    Session();
    Store& store() { return *store_; }

private:
    std::unique_lock<std::mutex> lock_;
    Store* store_;
};

// FILETIME ticks (100 ns since 1601) of the current time.
uint64_t fileTimeNow();

}  // namespace win::registry
