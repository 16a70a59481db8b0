// A small data-access layer in the manner of ADO: a connection opened by an OLE DB connection string and a
// forward-only, read-only recordset whose fields are read by name as VARIANTs. Catalogs are SQLite databases
// of the local server under <machine root>/sql/<catalog>.db; nothing is ever written.
//
//   win::ado::Connection connection;
//   connection.Open(u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Initial Catalog=QuentaDb;Data Source=");
//   win::ado::Recordset rows;
//   rows.Open(u"SELECT Name FROM t", connection, win::ado::adOpenForwardOnly, win::ado::adLockReadOnly);
//   for (rows.MoveFirst(); !rows.IsEOF(); rows.MoveNext()) { VARIANT v = rows.Field(u"Name"); ... }
//
// Every failure throws win::ado::Error with its HRESULT and a description.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "win/oleaut.h"

namespace win::ado {

constexpr LONG adOpenForwardOnly = 0;
constexpr LONG adLockReadOnly = 1;
constexpr LONG adOptionUnspecified = -1;

constexpr HRESULT adErrItemNotFound = static_cast<HRESULT>(0x800A0CC1u);
constexpr HRESULT adErrNoCurrentRecord = static_cast<HRESULT>(0x800A0BCDu);
constexpr HRESULT adErrObjectClosed = static_cast<HRESULT>(0x800A0E78u);
constexpr HRESULT adErrFeatureNotAvailable = static_cast<HRESULT>(0x800A0CB3u);
constexpr HRESULT adErrProviderNotFound = static_cast<HRESULT>(0x800A0E7Au);

class Error : public std::runtime_error {
public:
    Error(HRESULT hr, const std::string& description) : std::runtime_error(description), hr_(hr) {}
    HRESULT hr() const { return hr_; }

private:
    HRESULT hr_;
};

// The database file of a catalog of the local server.
std::filesystem::path catalogPath(std::u16string_view catalog);

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Keys: Provider (SQLOLEDB), Initial Catalog (a plain name), Data Source (empty, ".", "(local)",
    // "localhost" or this computer's name), Integrated Security, Persist Security Info; the user and
    // password are not used by the local server. The catalog must exist: it is never created.
    void Open(std::u16string_view connectionString, std::u16string_view user = {}, std::u16string_view password = {},
              LONG options = adOptionUnspecified);
    void Close();
    bool IsOpen() const;

private:
    friend class Recordset;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Recordset {
public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Only forward-only, read-only opens of a statement that reads; the recordset stands on its first row.
    void Open(std::u16string_view source, Connection& connection, LONG cursorType = adOpenForwardOnly,
              LONG lockType = adLockReadOnly, LONG options = adOptionUnspecified);
    void Close();
    void MoveFirst();  // runs the query again
    void MoveNext();
    bool IsEOF() const;
    // The current row's field of that name (case-insensitive): VT_I4 or VT_I8, VT_R8, VT_BSTR or VT_NULL.
    // The caller clears the VARIANT.
    VARIANT Field(std::u16string_view name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A field's value as text, as a string conversion of a VARIANT does: VT_NULL fails with DISP_E_TYPEMISMATCH.
std::u16string textOf(const VARIANT& value);

}  // namespace win::ado
