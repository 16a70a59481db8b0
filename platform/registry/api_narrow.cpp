// The narrow (A) entry points: names and string data in UTF-8, the machine's ANSI code page.
#include <algorithm>

#include "buffers.h"
#include "operations.h"
#include "win/text.h"

using namespace win::registry;

namespace {

// Converts a UTF-8 name to the UTF-16 form the operations take.
std::u16string wide(LPCSTR text) { return win::toUtf16(win::view(text)); }

// Marks the three string types whose stored UTF-16 data is converted between the narrow and wide
// forms.
bool holdsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stored UTF-16 string data as UTF-8, terminators included; other data unchanged.
std::vector<BYTE> narrowData(DWORD type, const std::vector<BYTE>& data) {
    if (!holdsText(type)) return data;
    // Only whole UTF-16 units are read, so an odd trailing byte is dropped: 7 bytes give 3 units.
    std::u16string text(data.size() / 2, u'\0');
    std::copy_n(data.data(), text.size() * 2, reinterpret_cast<BYTE*>(text.data()));
    std::string narrow = win::toUtf8(text);
    return std::vector<BYTE>(narrow.begin(), narrow.end());
}

std::vector<BYTE> wideData(DWORD type, const BYTE* data, DWORD bytes) {
    // Non-string data is copied byte for byte, and null data gives an empty vector whatever bytes
    // says.
    if (!holdsText(type) || !data) return std::vector<BYTE>(data, data + (data ? bytes : 0));
    // The byte count covers any terminators, and they convert too: the 3 bytes of "ab" and its
    // terminator become 3 units, which is 6 bytes.
    std::u16string text = win::toUtf16(std::string_view(reinterpret_cast<const char*>(data), bytes));
    auto* first = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(first, first + text.size() * 2);
}

// Lengths reported by the A calls are in UTF-8 bytes, not UTF-16 units.
DWORD narrowLength(std::u16string_view text) { return static_cast<DWORD>(win::toUtf8(text).size()); }

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    // result is checked and then cleared before the call, so it stays null unless openKey sets it.
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return openKey(key, wide(subKey), desired, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR keyClass, DWORD, REGSAM desired,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return createKey(key, wide(subKey), wide(keyClass), desired, result, disposition);
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    // A null subKey is refused here, before any conversion.
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return deleteKey(key, wide(subKey));
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPSTR keyClass,
                   LPDWORD classChars, LPFILETIME lastWriteTime) {
    if (!name || !nameChars || (keyClass && !classChars)) return ERROR_INVALID_PARAMETER;
    SubKey found;
    if (LONG error = enumKey(key, index, found)) return error;
    // Names are copied as UTF-8, so nameChars counts bytes.
    if (LONG error = copyName<char>(win::toUtf8(found.name), name, nameChars)) return error;
    if (keyClass)
        if (LONG error = copyName<char>(win::toUtf8(found.keyClass), keyClass, classChars)) return error;
    copyFileTime(found.written, lastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                      LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes, LPFILETIME lastWriteTime) {
    if (keyClass && !classChars) return ERROR_INVALID_PARAMETER;
    KeyStatistics statistics;
    std::vector<std::u16string> subKeyNames;
    std::vector<StoredValue> storedValues;
    if (LONG error = keyStatistics(key, statistics)) return error;
    // The stored maxima are in UTF-16 units, so the subkey names and values are read in order to
    // measure them in their narrow form.
    if (LONG error = keyContents(key, subKeyNames, storedValues)) return error;
    std::string narrowClass = win::toUtf8(statistics.keyClass);
    if (keyClass) {
        if (LONG error = copyName<char>(narrowClass, keyClass, classChars)) {
            *classChars = static_cast<DWORD>(narrowClass.size());
            return error;
        }
    } else if (classChars) {
        *classChars = static_cast<DWORD>(narrowClass.size());
    }
    DWORD longestSubKey = 0, longestName = 0, largestData = 0;
    for (const auto& subKey : subKeyNames) longestSubKey = std::max(longestSubKey, narrowLength(subKey));
    for (const auto& value : storedValues) {
        longestName = std::max(longestName, narrowLength(value.name));
        // Each value is converted as RegQueryValueExA would return it. For example, a value
        // holding é and a terminator counts as 3 bytes, not 4.
        largestData = std::max(largestData, static_cast<DWORD>(narrowData(value.type, value.data).size()));
    }
    if (subKeys) *subKeys = statistics.subKeys;
    if (maxSubKeyChars) *maxSubKeyChars = longestSubKey;
    if (maxClassChars) *maxClassChars = statistics.maxClassChars * 3;  // UTF-8 needs at most 3 bytes a unit
    if (values) *values = statistics.values;
    if (maxValueNameChars) *maxValueNameChars = longestName;
    if (maxValueBytes) *maxValueBytes = largestData;
    if (securityDescriptorBytes) *securityDescriptorBytes = 0;
    copyFileTime(statistics.written, lastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegConnectRegistryA(LPCSTR machineName, HKEY key, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    return connectRegistry(wide(machineName), key, result);
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
    // A buffer passed without a size is refused before the value is read.
    if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
    StoredValue value;
    if (LONG error = queryValue(key, wide(name), value)) return error;
    // The type is written before the copy, so the caller gets it even when copyData fails.
    if (type) *type = value.type;
    return copyData(narrowData(value.type, value.data), data, dataBytes);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
    // Null data with a nonzero length is refused, while null data with zero length goes on as
    // empty data.
    if (!data && dataBytes) return ERROR_NOACCESS;
    std::vector<BYTE> stored = wideData(type, data, dataBytes);
    // setValue receives the UTF-16 bytes and their converted size, not the caller's dataBytes.
    return setValue(key, wide(name), type, stored.data(), static_cast<DWORD>(stored.size()));
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) { return deleteValue(key, wide(name)); }

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataBytes) {
    // The name buffer and its length are required, and a data buffer needs its size.
    if (!name || !nameChars || (data && !dataBytes)) return ERROR_INVALID_PARAMETER;
    StoredValue value;
    if (LONG error = enumValue(key, index, value)) return error;
    if (LONG error = copyName<char>(win::toUtf8(value.name), name, nameChars)) return error;
    if (type) *type = value.type;
    return copyData(narrowData(value.type, value.data), data, dataBytes);
}
