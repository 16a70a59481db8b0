// Putting an SQLite store in WAL mode within its busy timeout.
#pragma once

#include <sqlite3.h>

#include <chrono>

namespace win::sqlite {

// Puts the connection's database in WAL mode unless it is in it already. The change needs the database's write
// lock, and SQLite does not call the busy handler while it takes that lock: a change that finds the database busy
// or locked is tried again until `timeout` has passed. SQLITE_OK, or the status of the last try.
int useWriteAheadLog(sqlite3* db, std::chrono::milliseconds timeout);

}  // namespace win::sqlite
