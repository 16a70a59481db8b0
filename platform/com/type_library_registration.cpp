// RegisterTypeLib, UnRegisterTypeLib, LoadTypeLib and LoadRegTypeLib: HKCR\TypeLib and HKCR\Interface
// over the type tables compiled into modules.
#include <string>

#include "class_registry.h"
#include "guid_text.h"
#include "type_tables.h"
#include "win/com.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/resources.h"

namespace win::com {
namespace {

// The interfaces' proxy/stub class: the automation marshaler.
constexpr GUID automationMarshaler = {0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Each part is lowercase hex with no padding. For example, major 1 and minor 10 give "1.a". The
// do-while turns 0 into "0".
std::u16string versionText(WORD major, WORD minor) {
    auto hex = [](WORD v) {
        static const char digits[] = "0123456789abcdef";
        std::u16string out;
        do out.insert(out.begin(), static_cast<char16_t>(digits[v & 0xF]));
        while (v >>= 4);
        return out;
    };
    return hex(major) + u"." + hex(minor);
}

// The key path under HKCR is created as needed. A null name sets the key's default value, and the
// byte size includes the terminating null.
LONG setString(const std::u16string& keyPath, const char16_t* name, const std::u16string& value) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return status;
}

// The key has the form TypeLib\{LIBID}\major.minor, with the version in versionText's hex form.
std::u16string libraryKey(REFGUID libId, WORD major, WORD minor) {
    return u"TypeLib\\" + guidText(libId) + u"\\" + versionText(major, minor);
}

}  // namespace
}  // namespace win::com

using namespace win::com;

HRESULT RegisterTypeLib(ITypeLib* typeLib, LPCOLESTR modulePath, LPCOLESTR helpDir) {
    if (!typeLib || !modulePath) return E_INVALIDARG;
    TLIBATTR* attributes = nullptr;
    if (HRESULT hr = typeLib->GetLibAttr(&attributes); FAILED(hr)) return hr;
    const GUID libId = attributes->guid;
    const WORD major = attributes->wMajorVerNum, minor = attributes->wMinorVerNum;
    typeLib->ReleaseTLibAttr(attributes);
    BSTR help = nullptr;
    // Index -1 asks the library for its own help string, which becomes the version key's default
    // value.
    typeLib->GetDocumentation(-1, nullptr, &help, nullptr, nullptr);
    std::u16string helpString = help ? std::u16string(help, SysStringLen(help)) : std::u16string();
    SysFreeString(help);

    std::u16string path(modulePath);
    // Without helpDir, the folder is the module's directory. For "C:\dir\m.dll", substr keeps
    // "C:\dir\", and the trailing separator is then dropped to give "C:\dir". A root such as "C:\"
    // keeps its separator. A path with no separator gives an empty folder, because npos + 1 wraps
    // to 0.
    std::u16string folder = helpDir ? std::u16string(helpDir) : path.substr(0, path.find_last_of(u"\\/") + 1);
    if (!helpDir && !folder.empty() && folder.size() > 3) folder.pop_back();
    const std::u16string key = libraryKey(libId, major, minor);
    // Each write runs only while every earlier one succeeded. Any registry failure ends the chain
    // and is reported as TYPE_E_REGISTRYACCESS.
    LONG status = setString(key, nullptr, helpString);
    if (status == ERROR_SUCCESS) status = setString(key + u"\\0\\win32", nullptr, path);
    if (status == ERROR_SUCCESS) status = setString(key + u"\\FLAGS", nullptr, u"0");
    if (status == ERROR_SUCCESS) status = setString(key + u"\\HELPDIR", nullptr, folder);
    for (UINT i = 0; status == ERROR_SUCCESS && i < typeLib->GetTypeInfoCount(); ++i) {
        ITypeInfo* typeInfo = nullptr;
        // A type info that cannot be fetched is skipped rather than treated as an error.
        if (FAILED(typeLib->GetTypeInfo(i, &typeInfo))) continue;
        TYPEATTR* type = nullptr;
        BSTR name = nullptr;
        typeInfo->GetDocumentation(DISPID_UNKNOWN, &name, nullptr, nullptr, nullptr);
        if (SUCCEEDED(typeInfo->GetTypeAttr(&type))) {
            // Each interface gets its name as the default value, the automation marshaler as its
            // proxy/stub class, and a TypeLib subkey that holds the LIBID and a Version value.
            const std::u16string interfaceKey = u"Interface\\" + guidText(type->guid);
            status = setString(interfaceKey, nullptr, name ? std::u16string(name) : std::u16string());
            if (status == ERROR_SUCCESS)
                status = setString(interfaceKey + u"\\ProxyStubClsid32", nullptr, guidText(automationMarshaler));
            if (status == ERROR_SUCCESS) status = setString(interfaceKey + u"\\TypeLib", nullptr, guidText(libId));
            if (status == ERROR_SUCCESS)
                status = setString(interfaceKey + u"\\TypeLib", u"Version", versionText(major, minor));
            typeInfo->ReleaseTypeAttr(type);
        }
        SysFreeString(name);
        typeInfo->Release();
    }
    return status == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

// The LCID and SYSKIND arguments are ignored. A version that was never registered is an error.
HRESULT UnRegisterTypeLib(REFGUID libId, WORD major, WORD minor, LCID, SYSKIND) {
    const std::u16string key = libraryKey(libId, major, minor);
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    RegCloseKey(probe);
    // Interface keys are removed only for a library in this process's tables, and only when their
    // TypeLib value still names this LIBID, so a key now pointing at another library is kept.
    if (const TypeLibraryInfo* library = findTypeLibrary(libId))
        for (const InterfaceInfo* info : library->interfaces) {
            const std::u16string interfaceKey = u"Interface\\" + guidText(info->iid);
            if (readClassesString(interfaceKey + u"\\TypeLib", nullptr) == guidText(libId))
                RegDeleteTreeW(HKEY_CLASSES_ROOT, interfaceKey.c_str());
        }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    // The LIBID key goes with its last version.
    const std::u16string libraryRoot = u"TypeLib\\" + guidText(libId);
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libraryRoot.c_str(), 0, KEY_READ, &root) == ERROR_SUCCESS) {
        DWORD subKeys = 0;
        RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(root);
        if (subKeys == 0) RegDeleteTreeW(HKEY_CLASSES_ROOT, libraryRoot.c_str());
    }
    return S_OK;
}

HRESULT LoadTypeLib(LPCOLESTR modulePath, ITypeLib** typeLib) {
    if (!modulePath || !typeLib) return E_INVALIDARG;
    *typeLib = nullptr;
    // The library is found by the handle of the module that registered it.
    HMODULE module = LoadLibraryW(modulePath);
    if (!module) return TYPE_E_CANTLOADLIBRARY;
    const TypeLibraryInfo* library = typeLibraryOfModule(module);
    return library ? typeLibraryOf(*library, typeLib) : TYPE_E_CANTLOADLIBRARY;
}

HRESULT LoadRegTypeLib(REFGUID libId, WORD major, WORD minor, LCID, ITypeLib** typeLib) {
    if (!typeLib) return E_INVALIDARG;
    *typeLib = nullptr;
    // The version must be registered even when the library is already in the process's tables.
    auto path = readClassesString(libraryKey(libId, major, minor) + u"\\0\\win32", nullptr);
    if (!path) return TYPE_E_LIBNOTREGISTERED;
    if (const TypeLibraryInfo* library = findTypeLibrary(libId)) return typeLibraryOf(*library, typeLib);
    // The registered path is loaded only when the LIBID is not already known, and the tables are
    // searched again afterward.
    if (!LoadLibraryW(path->c_str())) return TYPE_E_CANTLOADLIBRARY;
    const TypeLibraryInfo* library = findTypeLibrary(libId);
    return library ? typeLibraryOf(*library, typeLib) : TYPE_E_CANTLOADLIBRARY;
}
