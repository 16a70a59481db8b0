/*
 * Reads a key's values and subkeys through the ordinary registry calls for the reg commands.
 * readValues sizes its buffers from RegQueryInfoKeyW's longest name and largest data, then
 * enumerates by index until ERROR_NO_MORE_ITEMS. readSubKeys enumerates the same way with a fixed
 * buffer. readValue queries twice, first for the size and then for the data.
 */
#include "key_contents.h"

namespace reg {

LONG readValues(HKEY key, std::vector<ValueEntry>& values) {
    DWORD count = 0, longestName = 0, largestData = 0;
    if (LONG error = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                                      &largestData, nullptr, nullptr))
        return error;
    values.clear();
    for (DWORD index = 0;; ++index) {
        // The longest-name count excludes the terminator, hence the extra character.
        std::u16string name(longestName + 1, u'\0');
        ValueEntry entry;
        entry.data.resize(largestData);
        DWORD nameChars = longestName + 1, dataBytes = largestData;
        LONG error = RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &entry.type, entry.data.data(),
                                   &dataBytes);
        if (error == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        // A value that grew after the size query restarts the whole read, which re-queries the
        // sizes and clears the list.
        if (error == ERROR_MORE_DATA) return readValues(key, values);  // changed meanwhile: start again
        if (error) return error;
        entry.name.assign(name.data(), nameChars);
        // The buffer is trimmed to the bytes this value actually holds.
        entry.data.resize(dataBytes);
        values.push_back(std::move(entry));
    }
}

LONG readSubKeys(HKEY key, std::vector<std::u16string>& names) {
    names.clear();
    for (DWORD index = 0;; ++index) {
        // A name that does not fit 256 characters ends the read with the call's error.
        char16_t name[256];
        DWORD chars = 256;
        LONG error = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (error) return error;
        names.emplace_back(name, chars);
    }
}

LONG readValue(HKEY key, const std::u16string& name, ValueEntry& value) {
    DWORD bytes = 0;
    if (LONG error = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &bytes)) return error;
    value.name = name;
    // If the value grows between the two calls, the second call fails and its error is returned.
    value.data.resize(bytes);
    if (LONG error = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &bytes))
        return error;
    value.data.resize(bytes);
    return ERROR_SUCCESS;
}

}  // namespace reg
