/*
 * Reads and writes service entries as registry keys under HKLM\SYSTEM\CurrentControlSet\Services,
 * through Key, which wraps one HKEY and closes it on destruction. Four built-in names are answered
 * from a fixed table and are never looked up in the registry; their entries carry builtIn.
 * readServiceConfig returns one entry and sets the last error when there is none.
 * readAllServiceConfigs lists the built-ins first and then every readable registry subkey.
 * Deletion happens in two steps: markServiceForDelete sets DeleteFlag, and removeServiceEntry
 * deletes the whole key.
 */
#include "service_config.h"

#include <algorithm>
#include <array>

#include "dependency_list.h"
#include "win/registry.h"
#include "win/text.h"

namespace win::svc {
namespace {

constexpr std::u16string_view kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";
constexpr std::u16string_view kControlKey = u"SYSTEM\\CurrentControlSet\\Control";
// Returned when the Control key or its ServicesPipeTimeout value cannot be read.
constexpr DWORD kDefaultConnectTimeout = 30000;

struct BuiltIn {
    std::u16string_view name;
    std::u16string_view displayName;
    std::u16string_view imagePath;
};
// Every built-in is reported as a share-process, auto-start service that is never read from the
// registry.
constexpr std::array<BuiltIn, 4> kBuiltIns{{
    {u"RPCSS", u"Remote Procedure Call (RPC)", u"C:\\WINDOWS\\system32\\svchost.exe -k rpcss"},
    {u"EventLog", u"Event Log", u"C:\\WINDOWS\\system32\\services.exe"},
    {u"LanmanWorkstation", u"Workstation", u"C:\\WINDOWS\\system32\\svchost.exe -k netsvcs"},
    {u"Tcpip", u"TCP/IP Protocol Driver", u"C:\\WINDOWS\\system32\\drivers\\tcpip.sys"},
}};

std::u16string keyPath(std::u16string_view name) {
    std::u16string path(kServicesKey);
    path += u'\\';
    path += name;
    return path;
}

class Key {
public:
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    LONG open(std::u16string_view path, REGSAM access) {
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(path).c_str(), 0, access, &key_);
    }
    LONG create(std::u16string_view path) {
        return RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::u16string(path).c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    HKEY get() const { return key_; }

    // A missing value, or a value of any type other than REG_DWORD, reads as absent.
    std::optional<DWORD> dword(const char16_t* name) const {
        DWORD value = 0, type = 0, size = sizeof value;
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
            type != REG_DWORD)
            return std::nullopt;
        return value;
    }

    // The UTF-16 units of a string value, terminators included.
    std::optional<std::u16string> raw(const char16_t* name, DWORD& type) const {
        DWORD size = 0;
        if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        std::u16string data(size / sizeof(char16_t), u'\0');
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        data.resize(size / sizeof(char16_t));
        return data;
    }

    // Text is cut at its first NUL, and any type other than REG_SZ or REG_EXPAND_SZ reads as
    // empty.
    std::u16string string(const char16_t* name) const {
        DWORD type = 0;
        auto data = raw(name, type);
        if (!data || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
        return data->substr(0, data->find(u'\0'));
    }

    // Items are split at NULs and reading stops at the first empty item, so "a\0b\0\0" gives {"a",
    // "b"}. A last item with no terminator is still kept, through the npos case.
    std::vector<std::u16string> multiString(const char16_t* name) const {
        DWORD type = 0;
        auto data = raw(name, type);
        std::vector<std::u16string> items;
        if (!data || type != REG_MULTI_SZ) return items;
        size_t start = 0;
        while (start < data->size()) {
            size_t end = data->find(u'\0', start);
            if (end == std::u16string::npos) end = data->size();
            if (end == start) break;
            items.push_back(data->substr(start, end - start));
            start = end + 1;
        }
        return items;
    }

    LONG setDword(const char16_t* name, DWORD value) {
        return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    LONG setString(const char16_t* name, std::u16string_view value, DWORD type = REG_SZ) {
        std::u16string data(value);
        // The byte count passed below includes this added terminator.
        data.push_back(u'\0');  // a multi-string's items come terminated: this ends the list
        return RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size() * sizeof(char16_t)));
    }

    // An empty text leaves no value.
    LONG setOptionalString(const char16_t* name, std::u16string_view value, DWORD type = REG_SZ) {
        if (!value.empty()) return setString(name, value, type);
        LONG result = RegDeleteValueW(key_, name);
        // Deleting a value that is already absent counts as success.
        return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
    }

private:
    HKEY key_ = nullptr;
};

ServiceConfig builtInConfig(const BuiltIn& builtIn) {
    ServiceConfig config;
    config.name = builtIn.name;
    config.type = SERVICE_WIN32_SHARE_PROCESS;
    config.startType = SERVICE_AUTO_START;
    config.imagePath = builtIn.imagePath;
    config.displayName = builtIn.displayName;
    config.builtIn = true;
    return config;
}

const BuiltIn* findBuiltIn(std::u16string_view name) {
    for (const BuiltIn& builtIn : kBuiltIns)
        if (equalNoCase(builtIn.name, name)) return &builtIn;
    return nullptr;
}

// `error` becomes ERROR_ACCESS_DENIED when the caller may not read the registry (it is not its owner).
std::optional<ServiceConfig> readRegistryEntry(std::u16string_view name, DWORD& error) {
    Key key;
    // A key that is missing leaves error at the caller's default. Only a denied open reports
    // ERROR_ACCESS_DENIED.
    if (LONG status = key.open(keyPath(name), KEY_READ); status != ERROR_SUCCESS) {
        if (status == ERROR_ACCESS_DENIED) error = ERROR_ACCESS_DENIED;
        return std::nullopt;
    }
    auto type = key.dword(u"Type");
    // A key without a Type DWORD is not taken as a service.
    if (!type) return std::nullopt;
    ServiceConfig config;
    config.name = name;
    config.type = *type;
    // Absent values fall back to demand start and normal error control.
    config.startType = key.dword(u"Start").value_or(SERVICE_DEMAND_START);
    config.errorControl = key.dword(u"ErrorControl").value_or(SERVICE_ERROR_NORMAL);
    config.imagePath = key.string(u"ImagePath");
    config.loadOrderGroup = key.string(u"Group");
    config.dependencies = key.multiString(u"DependOnService");
    config.groupDependencies = key.multiString(u"DependOnGroup");
    config.objectName = key.string(u"ObjectName");
    // An empty account on a Win32 service reads as LocalSystem. Drivers keep an empty account.
    if (config.objectName.empty() && (config.type & SERVICE_WIN32)) config.objectName = u"LocalSystem";
    config.displayName = key.string(u"DisplayName");
    if (config.displayName.empty()) config.displayName = config.name;
    config.environment = key.multiString(u"Environment");
    // Any nonzero DeleteFlag marks the entry.
    config.markedForDelete = key.dword(u"DeleteFlag").value_or(0) != 0;
    return config;
}

}  // namespace

bool isValidServiceName(std::u16string_view name) {
    // A name must be 1 to 256 units long and contain no slash or backslash.
    return !name.empty() && name.size() <= 256 && name.find_first_of(u"/\\") == std::u16string_view::npos;
}

std::optional<ServiceConfig> readServiceConfig(std::u16string_view name) {
    std::optional<ServiceConfig> config;
    DWORD error = ERROR_SERVICE_DOES_NOT_EXIST;
    // An invalid name fails with ERROR_SERVICE_DOES_NOT_EXIST. Built-ins are matched
    // case-insensitively before the registry is tried, so a registry key with a built-in's name is
    // never read.
    if (!isValidServiceName(name)) {
        // no entry can have such a name
    } else if (const BuiltIn* builtIn = findBuiltIn(name)) {
        config = builtInConfig(*builtIn);
    } else {
        config = readRegistryEntry(name, error);
    }
    if (!config) SetLastError(error);
    return config;
}

std::vector<ServiceConfig> readAllServiceConfigs() {
    std::vector<ServiceConfig> configs;
    for (const BuiltIn& builtIn : kBuiltIns) configs.push_back(builtInConfig(builtIn));
    Key services;
    if (services.open(kServicesKey, KEY_READ) != ERROR_SUCCESS) return configs;
    // The 257-unit buffer holds a 256-unit name and its terminator. A longer key name
    // (ERROR_MORE_DATA) is skipped. Any other error, including the end of the keys, stops the
    // loop.
    for (DWORD index = 0;; ++index) {
        char16_t name[257];
        DWORD chars = 257;
        LONG result = RegEnumKeyExW(services.get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_MORE_DATA) continue;  // longer than any service name
        if (result != ERROR_SUCCESS) break;
        std::u16string_view keyName(name, chars);
        // Built-in names are skipped so they are not listed twice. Keys that cannot be read as
        // entries are left out.
        if (findBuiltIn(keyName)) continue;
        DWORD ignored = 0;
        if (auto config = readRegistryEntry(keyName, ignored)) configs.push_back(std::move(*config));
    }
    return configs;
}

DWORD writeServiceConfig(const ServiceConfig& config) {
    Key key;
    // The key is created or, if it exists, opened. Writing stops at the first failure, and values
    // already written stay written.
    LONG result = key.create(keyPath(config.name));
    if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
    result = key.setDword(u"Type", config.type);
    if (result == ERROR_SUCCESS) result = key.setDword(u"Start", config.startType);
    if (result == ERROR_SUCCESS) result = key.setDword(u"ErrorControl", config.errorControl);
    // ImagePath is stored as REG_EXPAND_SZ, so readers may expand environment references in it.
    if (result == ERROR_SUCCESS) result = key.setString(u"ImagePath", config.imagePath, REG_EXPAND_SZ);
    if (result == ERROR_SUCCESS) result = key.setString(u"DisplayName", config.displayName);
    if (result == ERROR_SUCCESS) result = key.setOptionalString(u"ObjectName", config.objectName);
    if (result == ERROR_SUCCESS)
        result = key.setOptionalString(u"DependOnService", terminatedNames(config.dependencies), REG_MULTI_SZ);
    if (result == ERROR_SUCCESS)
        result = key.setOptionalString(u"DependOnGroup", terminatedNames(config.groupDependencies), REG_MULTI_SZ);
    if (result == ERROR_SUCCESS) result = key.setOptionalString(u"Group", config.loadOrderGroup);
    return static_cast<DWORD>(result);
}

DWORD markServiceForDelete(std::u16string_view name) {
    Key key;
    LONG result = key.open(keyPath(name), KEY_SET_VALUE);
    // Opening needs only KEY_SET_VALUE. A missing key returns the open error.
    if (result == ERROR_SUCCESS) result = key.setDword(u"DeleteFlag", 1);
    return static_cast<DWORD>(result);
}

DWORD removeServiceEntry(std::u16string_view name) {
    // Deletes the service's key together with all of its subkeys and values.
    return static_cast<DWORD>(RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath(name).c_str()));
}

DWORD serviceConnectTimeout() {
    Key control;
    if (control.open(kControlKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return kDefaultConnectTimeout;
    // Falls back to the default when the value is absent or not a DWORD.
    return control.dword(u"ServicesPipeTimeout").value_or(kDefaultConnectTimeout);
}

}  // namespace win::svc

