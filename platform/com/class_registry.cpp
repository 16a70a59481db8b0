// HKCR lookups: ProgIDs and the server keys of a class.
#include "class_registry.h"

#include <cstring>

#include "guid_text.h"
#include "win/com.h"
#include "win/registry.h"

namespace win::com {

std::optional<std::u16string> readClassesString(const std::u16string& keyPath, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::u16string> result;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::u16string text(bytes / sizeof(WCHAR) + 1, u'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(WCHAR));
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) ==
            ERROR_SUCCESS) {
            text.resize(bytes / sizeof(WCHAR));
            while (!text.empty() && text.back() == u'\0') text.pop_back();
            result = std::move(text);
        }
    }
    RegCloseKey(key);
    return result;
}

std::optional<ServerRegistration> readServerRegistration(REFCLSID clsid) {
    const std::u16string classKey = u"CLSID\\" + guidText(clsid);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    RegCloseKey(key);
    ServerRegistration registration;
    registration.inprocServer = readClassesString(classKey + u"\\InprocServer32", nullptr).value_or(u"");
    registration.localServer = readClassesString(classKey + u"\\LocalServer32", nullptr).value_or(u"");
    if (auto appId = readClassesString(classKey, u"AppID")) {
        const std::u16string appKey = u"AppID\\" + *appId;
        registration.localService = readClassesString(appKey, u"LocalService").value_or(u"");
        registration.serviceParameters = readClassesString(appKey, u"ServiceParameters").value_or(u"");
    }
    return registration;
}

}  // namespace win::com

using win::com::readClassesString;

// A ProgID with "CurVer" names its current version, whose CLSID wins; its own CLSID is the fallback.
static bool classOfProgId(const std::u16string& progId, CLSID& clsid, int depth) {
    if (depth < 4) {
        auto current = readClassesString(progId + u"\\CurVer", nullptr);
        if (current && *current != progId && classOfProgId(*current, clsid, depth + 1)) return true;
    }
    auto text = readClassesString(progId + u"\\CLSID", nullptr);
    return text && win::com::parseGuid(*text, clsid);
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    if (classOfProgId(progId, *clsid, 0)) return S_OK;
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    auto text = readClassesString(u"CLSID\\" + win::com::guidText(clsid) + u"\\ProgID", nullptr);
    if (!text) return REGDB_E_CLASSNOTREG;
    *progId = static_cast<LPOLESTR>(CoTaskMemAlloc((text->size() + 1) * sizeof(OLECHAR)));
    if (!*progId) return E_OUTOFMEMORY;
    std::memcpy(*progId, text->c_str(), (text->size() + 1) * sizeof(OLECHAR));
    return S_OK;
}
