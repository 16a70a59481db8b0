#include "QuentaTable.h"

#include "TableEnumerator.h"
#include "Trace.h"
#include "win/ado.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

HRESULT copyOut(const std::u16string& text, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

bool readDword(HKEY key, const char16_t* name, DWORD& value) {
    DWORD type = 0;
    DWORD size = sizeof value;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof value;
}

}  // namespace

CQuentaTableEntry::CQuentaTableEntry() : m_logger(log4cxx::Logger::getLogger("CQuentaTableEntry")) {}

HRESULT CQuentaTableEntry::get_Name(BSTR* pVal) { return copyOut(m_name, pVal); }
HRESULT CQuentaTableEntry::get_Version(BSTR* pVal) { return copyOut(m_version, pVal); }

HRESULT CQuentaTableEntry::put_Name(BSTR newVal) {
    m_name = newVal ? std::u16string(newVal, SysStringLen(newVal)) : std::u16string();
    m_version = determineVersion(m_name);
    return S_OK;
}

std::u16string CQuentaTableEntry::determineVersion(std::u16string_view name) {
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CQuentaTableEntry");
    datasvc::MethodTrace trace(logger, "CQuentaTableEntry::determineVersion");
    OLECHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(computer, &length) || length == 0) return u"";  // then no server is the local one
    if (name.substr(0, length) != std::u16string_view(computer, length)) return u"";

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Keldrin", 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
    DWORD version = 0, build = 0;
    bool read = readDword(key, u"Version Number", version) && readDword(key, u"Build Number", build);
    RegCloseKey(key);
    if (!read) return u"";
    return win::toUtf16(std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF) + "(" +
                        std::to_string(build >> 16) + "." + std::to_string(build & 0xFFFF) + ")");
}

CQuentaTableHolder::CQuentaTableHolder() : m_logger(log4cxx::Logger::getLogger("CQuentaTableHolder")) {}

HRESULT CQuentaTableHolder::FinalConstruct() {
    datasvc::MethodTrace trace(m_logger, "CQuentaTableHolder::FinalConstruct");
    return S_OK;
}

void CQuentaTableHolder::FinalRelease() { datasvc::MethodTrace trace(m_logger, "CQuentaTableHolder::FinalRelease"); }

HRESULT CQuentaTableHolder::GetQuentaTableEnum(IEnumQuentaTableEntry** ppEnumQuentaTableEntry) {
    datasvc::MethodTrace trace(m_logger, "CQuentaTableHolder::GetQuentaTableEnum");
    if (!ppEnumQuentaTableEntry) return E_POINTER;
    *ppEnumQuentaTableEntry = nullptr;
    datasvc::EntryList<IQuentaTableEntry> entries;  // this call's own: nothing is left for the next one
    try {
        win::ado::Connection connection;
        connection.Open(connectionString, u"", u"", win::ado::adOptionUnspecified);
        win::ado::Recordset rows;
        rows.Open(serverQuery, connection, win::ado::adOpenForwardOnly, win::ado::adLockReadOnly, 0);
        for (rows.MoveFirst(); !rows.IsEOF(); rows.MoveNext()) {
            VARIANT homeServer = rows.Field(u"HomeServer");
            std::u16string name;
            try {
                name = win::ado::textOf(homeServer);
            } catch (...) {
                VariantClear(&homeServer);
                throw;
            }
            VariantClear(&homeServer);
            auto* entry = win::com::Object<CQuentaTableEntry>::create();
            if (!entry) throw win::ado::Error(E_OUTOFMEMORY, "out of memory");
            entry->AddRef();
            entries.entries.push_back(static_cast<IQuentaTableEntry*>(entry));
            BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
            entry->put_Name(text);
            SysFreeString(text);
        }
    } catch (const win::ado::Error& error) {
        LOG4CXX_ERROR(m_logger, "CQuentaTableHolder::GetQuentaTableEnum caught COM exception"
                                    << datasvc::hrText(error.hr()));
        return error.hr();
    } catch (...) {
        LOG4CXX_ERROR(m_logger, "CQuentaTableHolder::GetQuentaTableEnum caught exception" << datasvc::hrText(E_FAIL));
        return E_FAIL;
    }
    return datasvc::createTableEnumerator(entries.entries, ppEnumQuentaTableEntry);
}
