#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "quenta/install.h"
#include "win/ado.h"
#include "win/files.h"
#include "win/text.h"

namespace quenta {

namespace {

constexpr const char* schema = R"(
CREATE TABLE GlobalLocation (LocationObjectId TEXT PRIMARY KEY, HomeServer TEXT, Alias TEXT NOT NULL);
CREATE TABLE GlobalSubscriber (SubscriberObjectId TEXT PRIMARY KEY, LocationObjectId TEXT NOT NULL);
CREATE VIEW vw_GlobalLocation AS SELECT LocationObjectId, HomeServer, Alias FROM GlobalLocation;
CREATE VIEW vw_GlobalSubscriber AS SELECT SubscriberObjectId, LocationObjectId FROM GlobalSubscriber;
)";

std::filesystem::path databasePath() { return win::ado::catalogPath(u"QuentaDb"); }
std::filesystem::path offlinePath() { return databasePath().string() + ".offline"; }

}  // namespace

HRESULT createDatabase() {
    const std::filesystem::path path = databasePath();
    std::error_code error;
    if (std::filesystem::exists(path, error) || std::filesystem::exists(offlinePath(), error)) return S_OK;
    std::filesystem::create_directories(path.parent_path(), error);
    const std::string temporary = path.string() + ".new";
    std::filesystem::remove(temporary, error);
    sqlite3* db = nullptr;
    if (sqlite3_open(temporary.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return E_FAIL;
    }
    OLECHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &size);
    bool ok = sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO GlobalLocation VALUES ('L1', ?1, 'default')", -1, &insert,
                                  nullptr) == SQLITE_OK;
    const std::string homeServer = win::toUtf8(name);
    ok = ok && sqlite3_bind_text(insert, 1, homeServer.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "INSERT INTO GlobalSubscriber VALUES ('S1', 'L1')", nullptr, nullptr, nullptr) ==
                   SQLITE_OK;
    sqlite3_close(db);
    if (!ok) {
        std::filesystem::remove(temporary, error);
        return E_FAIL;
    }
    std::filesystem::rename(temporary, path, error);
    return error ? E_FAIL : S_OK;
}

void setDatabaseReachable(bool reachable) {
    std::error_code error;
    if (reachable) {
        if (std::filesystem::exists(offlinePath(), error)) std::filesystem::rename(offlinePath(), databasePath(), error);
    } else if (std::filesystem::exists(databasePath(), error)) {
        std::filesystem::rename(databasePath(), offlinePath(), error);
    }
}

}  // namespace quenta
