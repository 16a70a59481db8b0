// The data-access layer over a catalog of the local server: connection strings, forward-only reads,
// fields by name, NULL values, and refusal of anything that is not a read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "testsupport/scoped_machine_root.h"
#include "win/ado.h"
#include "win/text.h"

namespace {

using win::ado::Connection;
using win::ado::Error;
using win::ado::Recordset;

constexpr const char16_t* localCatalog = u"Provider=SQLOLEDb.1;Integrated Security=SSPI;Persist Security Info=False;"
                                         u"Initial Catalog=TestDb;Data Source=";

class AdoTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(win::ado::catalogPath(u"TestDb").parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(win::ado::catalogPath(u"TestDb").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE t (Name TEXT, Number INTEGER);"
                               "INSERT INTO t VALUES ('one', 1), (NULL, 2), ('three', 3000000000);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    static HRESULT failureOf(auto action) {
        try {
            action();
        } catch (const Error& error) {
            return error.hr();
        }
        return S_OK;
    }

    testsupport::ScopedMachineRoot root;
};

TEST_F(AdoTest, ReadsRowsForwardWithFieldsByNameAndNulls) {
    Connection connection;
    connection.Open(localCatalog, u"", u"", -1);
    Recordset rows;
    rows.Open(u"SELECT Name, Number FROM t ORDER BY Number", connection, win::ado::adOpenForwardOnly,
              win::ado::adLockReadOnly, 0);
    rows.MoveFirst();
    ASSERT_FALSE(rows.IsEOF());
    VARIANT name = rows.Field(u"name");
    EXPECT_EQ(win::ado::textOf(name), u"one");
    VariantClear(&name);
    rows.MoveNext();
    VARIANT missing = rows.Field(u"Name");
    EXPECT_EQ(missing.vt, VT_NULL);
    EXPECT_EQ(failureOf([&] { win::ado::textOf(missing); }), DISP_E_TYPEMISMATCH);
    rows.MoveNext();
    VARIANT big = rows.Field(u"Number");
    EXPECT_EQ(big.vt, VT_I8);
    EXPECT_EQ(big.llVal, 3000000000LL);
    rows.MoveNext();
    EXPECT_TRUE(rows.IsEOF());
    EXPECT_EQ(failureOf([&] { rows.MoveNext(); }), win::ado::adErrNoCurrentRecord);
    EXPECT_EQ(failureOf([&] { rows.Field(u"Name"); }), win::ado::adErrNoCurrentRecord);
    rows.MoveFirst();  // runs the query again
    EXPECT_FALSE(rows.IsEOF());
    EXPECT_EQ(failureOf([&] { rows.Field(u"Nope"); }), win::ado::adErrItemNotFound);
}

TEST_F(AdoTest, RefusesWhatItCannotReach) {
    struct Case {
        const char16_t* connectionString;
        HRESULT expected;
    } cases[] = {
        {u"Provider=SQLOLEDB.1;Initial Catalog=Missing;Data Source=", E_FAIL},
        {u"Provider=SQLOLEDB.1;Initial Catalog=../TestDb;Data Source=", E_FAIL},
        {u"Provider=SQLOLEDB.1;Initial Catalog=TestDb;Data Source=otherhost", E_FAIL},
        {u"Provider=MSDASQL;Initial Catalog=TestDb", win::ado::adErrProviderNotFound},
        {u"Provider=SQLOLEDB.1;Initial Catalog", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        Connection connection;
        EXPECT_EQ(failureOf([&] { connection.Open(c.connectionString); }), c.expected)
            << win::toUtf8(c.connectionString);
    }
    EXPECT_FALSE(std::filesystem::exists(win::ado::catalogPath(u"Missing")));  // never created
}

TEST_F(AdoTest, OnlyReadsWithForwardOnlyReadOnlyRecordsets) {
    Connection connection;
    connection.Open(localCatalog);
    for (const char16_t* sql : {u"DELETE FROM t", u"SELECT 1; DELETE FROM t", u"DROP TABLE t"}) {
        Recordset rows;
        EXPECT_EQ(failureOf([&] { rows.Open(sql, connection); }), E_INVALIDARG) << win::toUtf8(sql);
    }
    Recordset keyset;
    EXPECT_EQ(failureOf([&] { keyset.Open(u"SELECT * FROM t", connection, 1, 3); }),
              win::ado::adErrFeatureNotAvailable);
    Recordset rows;
    rows.Open(u"SELECT COUNT(*) AS n FROM t", connection);
    VARIANT n = rows.Field(u"n");
    EXPECT_EQ(n.lVal, 3);
    Recordset broken;
    EXPECT_EQ(failureOf([&] { broken.Open(u"SELECT * FROM nowhere", connection); }), E_FAIL);
}

}  // namespace
