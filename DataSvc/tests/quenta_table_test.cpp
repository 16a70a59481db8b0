// The server table over a QuentaDb fixture: rows in query order, the local server's version, recovery after
// a failed query on the same holder, and failures.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "QuentaTable.h"
#include "testsupport/scoped_machine_root.h"
#include "win/ado.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

std::u16string text(BSTR value) {
    std::u16string out = value ? value : u"";
    SysFreeString(value);
    return out;
}

std::u16string computerName() {
    OLECHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &size);
    return name;
}

class QuentaTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(win::ado::catalogPath(u"QuentaDb").parent_path());
        ASSERT_EQ(sqlite3_open(win::ado::catalogPath(u"QuentaDb").c_str(), &db), SQLITE_OK);
        sql("CREATE TABLE GlobalLocation (LocationObjectId TEXT PRIMARY KEY, HomeServer TEXT, Alias TEXT);"
            "CREATE TABLE GlobalSubscriber (SubscriberObjectId TEXT PRIMARY KEY, LocationObjectId TEXT);"
            "CREATE VIEW vw_GlobalLocation AS SELECT * FROM GlobalLocation;"
            "CREATE VIEW vw_GlobalSubscriber AS SELECT * FROM GlobalSubscriber;");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Keldrin", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        DWORD version = 0x00040000, build = 0x00010013;
        RegSetValueExW(key, u"Version Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), 4);
        RegSetValueExW(key, u"Build Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&build), 4);
        RegCloseKey(key);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        holder = win::com::Object<CQuentaTableHolder>::create();
        holder->AddRef();
    }
    void TearDown() override {
        holder->Release();
        sqlite3_close(db);
        CoUninitialize();
    }

    void sql(const std::string& statements) {
        ASSERT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statements;
    }

    // The (name, version) pairs of one enumeration, or the failure.
    HRESULT rows(std::vector<std::pair<std::u16string, std::u16string>>& out) {
        out.clear();
        IEnumQuentaTableEntry* entries = reinterpret_cast<IEnumQuentaTableEntry*>(0x1);
        HRESULT hr = holder->GetQuentaTableEnum(&entries);
        if (FAILED(hr)) {
            EXPECT_EQ(entries, nullptr);
            return hr;
        }
        IQuentaTableEntry* entry = nullptr;
        ULONG fetched = 0;
        while (entries->Next(1, &entry, &fetched) == S_OK) {
            BSTR name = nullptr, version = nullptr;
            entry->get_Name(&name);
            entry->get_Version(&version);
            out.emplace_back(text(name), text(version));
            entry->Release();
        }
        EXPECT_EQ(fetched, 0u);
        entries->Release();
        return hr;
    }

    testsupport::ScopedMachineRoot root;
    sqlite3* db = nullptr;
    win::com::Object<CQuentaTableHolder>* holder = nullptr;
};

TEST_F(QuentaTableTest, ListsHomeServersOfDefaultLocationsWithSubscribersInQueryOrder) {
    const std::string local = win::toUtf8(computerName());
    sql("INSERT INTO GlobalLocation VALUES ('L1', '" + local + "', 'default'), ('L2', 'OTHER', 'default'),"
        "('L3', 'OTHER', 'default'), ('L4', 'EMPTY', 'default'), ('L5', 'ALIASED', 'branch');"
        "INSERT INTO GlobalSubscriber VALUES ('S1', 'L1'), ('S2', 'L2'), ('S3', 'L3'), ('S4', 'L5'), ('S5', 'L1');");
    std::vector<std::pair<std::u16string, std::u16string>> got;
    ASSERT_EQ(rows(got), S_OK);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, computerName());
    EXPECT_EQ(got[0].second, u"4.0(1.19)");
    EXPECT_EQ(got[1], std::make_pair(std::u16string(u"OTHER"), std::u16string()));
    EXPECT_EQ(got[2].first, u"OTHER");  // two locations of one server: two entries
}

TEST_F(QuentaTableTest, NoMatchingLocationGivesAnEmptyEnumerator) {
    std::vector<std::pair<std::u16string, std::u16string>> got;
    EXPECT_EQ(rows(got), S_OK);
    EXPECT_TRUE(got.empty());
}

TEST_F(QuentaTableTest, VersionOnlyForTheLocalServer) {
    const std::u16string local = computerName();
    std::u16string lower = local;
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    EXPECT_EQ(CQuentaTableEntry::determineVersion(local), u"4.0(1.19)");
    EXPECT_EQ(CQuentaTableEntry::determineVersion(local + u"0"), u"4.0(1.19)");  // a prefix counts as local
    if (lower != local) {
        EXPECT_EQ(CQuentaTableEntry::determineVersion(lower), u"");
    }
    EXPECT_EQ(CQuentaTableEntry::determineVersion(u"OTHER-SERVER"), u"");
    EXPECT_EQ(CQuentaTableEntry::determineVersion(u""), u"");

    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Keldrin", 0, KEY_ALL_ACCESS, &key);
    RegDeleteValueW(key, u"Build Number");
    RegCloseKey(key);
    EXPECT_EQ(CQuentaTableEntry::determineVersion(local), u"");  // unreadable: no numbers made up

    auto* entry = win::com::Object<CQuentaTableEntry>::create();
    entry->AddRef();
    EXPECT_EQ(entry->put_Name(nullptr), S_OK);  // a null name is the empty name
    BSTR name = nullptr;
    EXPECT_EQ(entry->get_Name(&name), S_OK);
    EXPECT_EQ(text(name), u"");
    entry->Release();
}

TEST_F(QuentaTableTest, AFailedQueryLeavesNothingForTheNext) {
    sql("INSERT INTO GlobalLocation VALUES ('L1', 'FIRST', 'default'), ('L2', NULL, 'default');"
        "INSERT INTO GlobalSubscriber VALUES ('S1', 'L1'), ('S2', 'L2');");
    std::vector<std::pair<std::u16string, std::u16string>> got;
    EXPECT_EQ(rows(got), DISP_E_TYPEMISMATCH);
    sql("UPDATE GlobalLocation SET HomeServer = 'SECOND' WHERE LocationObjectId = 'L2';");
    ASSERT_EQ(rows(got), S_OK);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, u"FIRST");
    EXPECT_EQ(got[1].first, u"SECOND");
}

TEST_F(QuentaTableTest, UnreachableDatabaseFails) {
    sqlite3_close(db);
    db = nullptr;
    std::filesystem::remove(win::ado::catalogPath(u"QuentaDb"));
    std::vector<std::pair<std::u16string, std::u16string>> got;
    EXPECT_EQ(rows(got), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(win::ado::catalogPath(u"QuentaDb")));
}

}  // namespace
