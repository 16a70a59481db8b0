#include "win/ado.h"

#include <sqlite3.h>

#include "connection_string.h"
#include "win/files.h"
#include "win/text.h"

namespace win::ado {

namespace {

bool sameText(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] + 32) : a[i];
        char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// A catalog name is a plain word, so it can only name a file of the sql folder.
bool plainName(std::u16string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (char16_t c : name)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
            return false;
    return true;
}

bool isLocalServer(std::u16string_view source) {
    if (source.empty() || source == u"." || sameText(source, u"(local)") || sameText(source, u"localhost")) return true;
    OLECHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) && sameText(source, name);
}

std::u16string valueOf(const std::map<std::u16string, std::u16string>& keys, const char16_t* key) {
    auto found = keys.find(key);
    return found == keys.end() ? std::u16string() : found->second;
}

}  // namespace

std::filesystem::path catalogPath(std::u16string_view catalog) {
    return win::machineRoot() / "sql" / (win::toUtf8(catalog) + ".db");
}

struct Connection::Impl {
    sqlite3* db = nullptr;
    ~Impl() { sqlite3_close(db); }
};

Connection::Connection() = default;
Connection::~Connection() = default;

void Connection::Open(std::u16string_view connectionString, std::u16string_view, std::u16string_view, LONG) {
    if (impl_) throw Error(E_FAIL, "the connection is already open");
    auto keys = parseConnectionString(connectionString);
    std::u16string provider = valueOf(keys, u"provider");
    if (!provider.empty() && !sameText(provider, u"SQLOLEDB") && !sameText(provider, u"SQLOLEDB.1"))
        throw Error(adErrProviderNotFound, "provider cannot be found");
    if (!isLocalServer(valueOf(keys, u"data source")))
        throw Error(E_FAIL, "SQL server does not exist or access denied");
    std::u16string catalog = valueOf(keys, u"initial catalog");
    if (!plainName(catalog)) throw Error(E_FAIL, "cannot open the database requested in the login");
    auto impl = std::make_unique<Impl>();
    const std::string path = catalogPath(catalog).string();
    if (sqlite3_open_v2(path.c_str(), &impl->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        throw Error(E_FAIL, "cannot open the database requested in the login");
    sqlite3_busy_timeout(impl->db, 2000);
    impl_ = std::move(impl);
}

void Connection::Close() { impl_.reset(); }
bool Connection::IsOpen() const { return impl_ != nullptr; }

struct Recordset::Impl {
    sqlite3_stmt* statement = nullptr;
    sqlite3* db = nullptr;
    bool atEnd = true;
    ~Impl() { sqlite3_finalize(statement); }

    void step() {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            atEnd = false;
        } else if (rc == SQLITE_DONE) {
            atEnd = true;
        } else {
            atEnd = true;
            throw Error(E_FAIL, sqlite3_errmsg(db));
        }
    }
};

Recordset::Recordset() = default;
Recordset::~Recordset() = default;

void Recordset::Open(std::u16string_view source, Connection& connection, LONG cursorType, LONG lockType, LONG) {
    if (impl_) throw Error(E_FAIL, "the recordset is already open");
    if (!connection.impl_) throw Error(adErrObjectClosed, "the connection is closed");
    if (cursorType != adOpenForwardOnly || lockType != adLockReadOnly)
        throw Error(adErrFeatureNotAvailable, "only forward-only, read-only recordsets");
    auto impl = std::make_unique<Impl>();
    impl->db = connection.impl_->db;
    const std::string sql = win::toUtf8(source);
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(impl->db, sql.c_str(), static_cast<int>(sql.size()), &impl->statement, &tail) != SQLITE_OK)
        throw Error(E_FAIL, sqlite3_errmsg(impl->db));
    if (!impl->statement || !sqlite3_stmt_readonly(impl->statement) ||
        std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos)
        throw Error(E_INVALIDARG, "only one statement that reads");
    impl->step();
    impl_ = std::move(impl);
}

void Recordset::Close() { impl_.reset(); }

void Recordset::MoveFirst() {
    if (!impl_) throw Error(adErrObjectClosed, "the recordset is closed");
    sqlite3_reset(impl_->statement);
    impl_->step();
}

void Recordset::MoveNext() {
    if (!impl_) throw Error(adErrObjectClosed, "the recordset is closed");
    if (impl_->atEnd) throw Error(adErrNoCurrentRecord, "no current record");
    impl_->step();
}

bool Recordset::IsEOF() const {
    if (!impl_) throw Error(adErrObjectClosed, "the recordset is closed");
    return impl_->atEnd;
}

VARIANT Recordset::Field(std::u16string_view name) const {
    if (!impl_) throw Error(adErrObjectClosed, "the recordset is closed");
    sqlite3_stmt* statement = impl_->statement;
    int columns = sqlite3_column_count(statement);
    int column = 0;
    while (column < columns && !sameText(win::toUtf16(sqlite3_column_name(statement, column)), name)) ++column;
    if (column == columns) throw Error(adErrItemNotFound, "item cannot be found in the collection");
    if (impl_->atEnd) throw Error(adErrNoCurrentRecord, "no current record");
    VARIANT value{};
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: value.vt = VT_NULL; break;
    case SQLITE_INTEGER: {
        sqlite3_int64 n = sqlite3_column_int64(statement, column);
        if (n >= INT32_MIN && n <= INT32_MAX) {
            value.vt = VT_I4;
            value.lVal = static_cast<LONG>(n);
        } else {
            value.vt = VT_I8;
            value.llVal = n;
        }
        break;
    }
    case SQLITE_FLOAT:
        value.vt = VT_R8;
        value.dblVal = sqlite3_column_double(statement, column);
        break;
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        std::u16string wide = win::toUtf16(text ? text : "");
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!value.bstrVal) throw Error(E_OUTOFMEMORY, "out of memory");
    }
    }
    return value;
}

std::u16string textOf(const VARIANT& value) {
    VARIANT text{};
    HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
    if (FAILED(hr)) throw Error(hr, "the value cannot be converted to text");
    std::u16string out(text.bstrVal ? text.bstrVal : u"", text.bstrVal ? SysStringLen(text.bstrVal) : 0);
    VariantClear(&text);
    return out;
}

}  // namespace win::ado
