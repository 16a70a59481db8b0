// The UTF-16 (W) entry points.
#include "buffers.h"
#include "operations.h"
#include "win/text.h"

using namespace win::registry;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    // A null result is refused first; otherwise result is cleared before openKey runs, so it stays
    // null unless openKey sets it.
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return openKey(key, win::view(subKey), desired, result);
}

LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
    // Opens the key with MAXIMUM_ALLOWED as the requested access.
    return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR keyClass, DWORD, REGSAM desired,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return createKey(key, win::view(subKey), win::view(keyClass), desired, result, disposition);
}

LONG RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
    // Creates a non-volatile key with no class, requesting MAXIMUM_ALLOWED, and discards the
    // disposition.
    return RegCreateKeyExW(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, result,
                           nullptr);
}

LONG RegCloseKey(HKEY key) { return closeKey(key); }

LONG RegFlushKey(HKEY key) { return flushKey(key); }

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    // Unlike RegDeleteTreeW, this call refuses a null subKey.
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return deleteKey(key, subKey);
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    // A null subKey becomes nullopt rather than an empty name, so deleteTree can tell the two
    // cases apart.
    return deleteTree(key, subKey ? std::optional<std::u16string_view>(subKey) : std::nullopt);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPWSTR keyClass,
                   LPDWORD classChars, LPFILETIME lastWriteTime) {
    if (!name || !nameChars || (keyClass && !classChars)) return ERROR_INVALID_PARAMETER;
    SubKey found;
    if (LONG error = enumKey(key, index, found)) return error;
    // UTF-16 names are copied as stored, so nameChars counts UTF-16 units.
    if (LONG error = copyName<char16_t>(found.name, name, nameChars)) return error;
    if (keyClass)
        if (LONG error = copyName<char16_t>(found.keyClass, keyClass, classChars)) return error;
    copyFileTime(found.written, lastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameChars) {
    // nameChars is passed by value, so the length RegEnumKeyExW writes back never reaches the
    // caller.
    return RegEnumKeyExW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                      LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes, LPFILETIME lastWriteTime) {
    if (keyClass && !classChars) return ERROR_INVALID_PARAMETER;
    KeyStatistics statistics;
    // Unlike the A version, the stored statistics are already in the units this call reports, so
    // the key's contents need not be read.
    if (LONG error = keyStatistics(key, statistics)) return error;
    if (keyClass) {
        if (LONG error = copyName<char16_t>(statistics.keyClass, keyClass, classChars)) {
            *classChars = static_cast<DWORD>(statistics.keyClass.size());
            return error;
        }
    } else if (classChars) {
        *classChars = static_cast<DWORD>(statistics.keyClass.size());
    }
    if (subKeys) *subKeys = statistics.subKeys;
    if (maxSubKeyChars) *maxSubKeyChars = statistics.maxSubKeyChars;
    if (maxClassChars) *maxClassChars = statistics.maxClassChars;
    if (values) *values = statistics.values;
    if (maxValueNameChars) *maxValueNameChars = statistics.maxValueNameChars;
    if (maxValueBytes) *maxValueBytes = statistics.maxValueBytes;
    if (securityDescriptorBytes) *securityDescriptorBytes = 0;  // no security descriptors are kept
    copyFileTime(statistics.written, lastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return connectRegistry(win::view(machineName), key, result);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
    if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
    StoredValue value;
    if (LONG error = queryValue(key, win::view(name), value)) return error;
    // The type is set before copyData runs, so it is returned even if copyData fails.
    if (type) *type = value.type;
    // The stored UTF-16 bytes go out unconverted.
    return copyData(value.data, data, dataBytes);
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
    // data and dataBytes pass to setValue as given, with no null check and no conversion here.
    return setValue(key, win::view(name), type, data, dataBytes);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) { return deleteValue(key, win::view(name)); }

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataBytes) {
    // The name buffer and its length are required, and a data buffer needs its size.
    if (!name || !nameChars || (data && !dataBytes)) return ERROR_INVALID_PARAMETER;
    StoredValue value;
    if (LONG error = enumValue(key, index, value)) return error;
    // Each failure returns before type and data are touched, and the name is copied first.
    if (LONG error = copyName<char16_t>(value.name, name, nameChars)) return error;
    if (type) *type = value.type;
    return copyData(value.data, data, dataBytes);
}
