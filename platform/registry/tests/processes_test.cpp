#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "registry_test_support.h"

using namespace registry_test;
using namespace std::chrono_literals;

namespace {

using ProcessesTest = RegistryTest;

// The last complete number of a stream of lines, or -1.
long lastNumber(const std::string& lines) {
    size_t end = lines.rfind('\n');
    if (end == std::string::npos) return -1;
    size_t start = end == 0 ? std::string::npos : lines.rfind('\n', end - 1);
    return std::stol(lines.substr(start == std::string::npos ? 0 : start + 1));
}

TEST_F(ProcessesTest, ConcurrentWritersLoseNothing) {
    constexpr int writers = 4, perWriter = 150;
    std::vector<Child> children;
    for (int w = 0; w < writers; ++w)
        children.push_back(startProcess(
            {REGISTRY_WORKER, "values", "SOFTWARE\\Shared", "w" + std::to_string(w) + "-", std::to_string(perWriter)}));
    for (Child& child : children) EXPECT_EQ(waitForExit(child, 120s), 0);

    HKEY shared = createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared");
    EXPECT_EQ(valueNames(shared).size(), static_cast<size_t>(writers * perWriter));
    EXPECT_EQ(subKeyNames(shared).size(), static_cast<size_t>(writers * perWriter));
    for (int w = 0; w < writers; ++w)
        for (int n = 0; n < perWriter; ++n) {
            std::string name = "w" + std::to_string(w) + "-" + std::to_string(n);
            DWORD value = 0, size = 4;
            ASSERT_EQ(RegQueryValueExA(shared, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(value, static_cast<DWORD>(n));
        }
    RegCloseKey(shared);
}

TEST_F(ProcessesTest, AKilledWriterLeavesEveryAcknowledgedWriteAndAConsistentDatabase) {
    Child writer = startProcess({REGISTRY_WORKER, "stream", "SOFTWARE\\Stream"}, true);
    std::string received;
    long acknowledged = -1;
    char chunk[256];
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (acknowledged < 40 && std::chrono::steady_clock::now() < deadline) {
        ssize_t got = ::read(writer.output, chunk, sizeof chunk);
        if (got <= 0) break;
        received.append(chunk, static_cast<size_t>(got));
        acknowledged = lastNumber(received);
    }
    ::kill(writer.pid, SIGKILL);
    while (true) {  // lines written before the kill are acknowledged too
        ssize_t got = ::read(writer.output, chunk, sizeof chunk);
        if (got <= 0) break;
        received.append(chunk, static_cast<size_t>(got));
    }
    EXPECT_EQ(waitForExit(writer, 10s), 128 + SIGKILL);
    acknowledged = lastNumber(received);
    ASSERT_GE(acknowledged, 40);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Stream", 0, KEY_READ | KEY_WRITE, &key), ERROR_SUCCESS);
    size_t present = valueNames(key).size();
    EXPECT_GE(present, static_cast<size_t>(acknowledged + 1));
    EXPECT_LE(present, static_cast<size_t>(acknowledged + 2));
    for (long n = 0; n < static_cast<long>(present); ++n) {
        std::string digits = std::to_string(n);
        std::u16string name = u"v" + std::u16string(digits.begin(), digits.end());
        auto data = queryBytes(key, name.c_str());
        ASSERT_EQ(data.size(), 65536u);
        EXPECT_EQ(data[0], static_cast<BYTE>(n));
        EXPECT_EQ(data[65532], static_cast<BYTE>(n));
    }
    EXPECT_EQ(setDword(key, u"after", 1), ERROR_SUCCESS);
    RegCloseKey(key);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((root.path() / "registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string integrity;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0];
            return 0;
        },
        &integrity, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(integrity, "ok");
}

TEST_F(ProcessesTest, TheFirstWriterWaitsForAnotherConnectionHoldingTheNewDatabase) {
    // In the rollback journal's mode, as SQLite makes a new database, before any writer has changed it to WAL.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() / "registry.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread holder([other] {
        std::this_thread::sleep_for(1s);
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Waited", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
    holder.join();
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(setDword(key, u"Value", 1), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(ProcessesTest, TheStoreIsForItsOwnerOnly) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Probe");
    ASSERT_EQ(setDword(key, u"Value", 42), ERROR_SUCCESS);
    RegCloseKey(key);
    auto modes = [&] {
        std::vector<unsigned> found;
        for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
            struct stat file {};
            found.push_back(::stat((root.path() / name).c_str(), &file) == 0 ? file.st_mode & 0777 : 01000);
        }
        return found;
    };
    EXPECT_EQ(modes(), (std::vector<unsigned>{0600, 0600, 0600}));

    // A store left open to others by an older version is closed again by the next writer.
    for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm"})
        ASSERT_EQ(::chmod((root.path() / name).c_str(), 0644), 0);
    Child writer = startProcess({REGISTRY_WORKER, "values", "SOFTWARE\\Later", "v", "1"});
    EXPECT_EQ(waitForExit(writer, 60s), 0);
    EXPECT_EQ(modes(), (std::vector<unsigned>{0600, 0600, 0600}));

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    Child reader = startProcess({REGISTRY_WORKER, "refused", "SOFTWARE\\Probe"}, false, uid_t{65534});
    EXPECT_EQ(waitForExit(reader, 60s), 0);
}

}  // namespace
