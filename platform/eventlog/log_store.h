// One log's store: an SQLite database under <machine root>/eventlog, shared by every process of the machine.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_record.h"

namespace win::evt {

class LogStore {
public:
    // Null with the last error set when the store cannot be opened or created.
    static std::unique_ptr<LogStore> open(const std::u16string& logName);
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Each call is one transaction; false with the last error set on failure.
    bool append(StoredEvent& event);  // assigns the record number
    // Up to `limit` records from `from` on, in number order or reversed.
    bool read(DWORD from, bool forwards, int limit, std::vector<StoredEvent>& out);
    bool count(DWORD& records);
    bool oldest(DWORD& number);  // 0 for an empty log
    bool newest(DWORD& number);  // 0 for an empty log
    bool generation(int64_t& value);  // changes at every clear
    bool backup(const std::filesystem::path& file);
    bool clear();

    const std::filesystem::path& file() const { return file_; }

private:
    LogStore(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}
    bool exec(const char* sql);
    bool fail();
    bool scalar(const char* sql, int64_t& value);

    sqlite3* db_;
    std::filesystem::path file_;
};

}  // namespace win::evt
