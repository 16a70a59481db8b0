// Plain registry wrappers: each call opens the key it needs, does one thing and closes it again.
// Names and texts are UTF-8 (the platform's narrow code page).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RegValue.h"
#include "win/registry.h"

namespace RegistryAPI {

// Value types the module reads and writes by number.
constexpr long kText = 1;    // REG_SZ
constexpr long kBinary = 3;  // REG_BINARY
constexpr long kLong = 4;    // REG_DWORD

// Error number raised by CreateRegKey and QueryRegValue.
constexpr long kRegistryError = 1001;

// ERROR_SUCCESS when the key opens for reading, else the system's error (ERROR_FILE_NOT_FOUND when it is missing).
LONG RegKeyOpenStatus(HKEY root, std::string_view path);
// True when the key opens for reading.
bool RegKeyExists(HKEY root, std::string_view path);
// Creates the key with every missing key above it; true when it was there already. Raises KitError 1001.
bool CreateRegKey(HKEY root, std::string_view path);
// The value read as the given type, or the default when the key or value is missing or does not fit
// (texts up to 1023 bytes, bytes up to 4096). Raises KitError 1001 for another type once the key opened.
RegValue QueryRegValue(HKEY root, std::string_view path, std::string_view name, long type, const RegValue& defaultValue);
// Writes into an existing key only; a missing key or another type writes nothing.
void SetRegValue(HKEY root, std::string_view path, std::string_view name, long type, const RegValue& value);
// Deletes the value when the key opens; a missing value is not reported.
void DeleteRegValue(HKEY root, std::string_view path, std::string_view name);

struct RegRow {
    std::string name;
    RegValue data;  // text for REG_SZ, integer for REG_DWORD, bytes for any other type
    bool operator==(const RegRow&) const = default;
};
// Every value of the key in the registry's order; nullopt when the key does not open. An empty path
// lists the root key itself.
std::optional<std::vector<RegRow>> EnumRegValues(HKEY root, std::string_view path);
// The names of the key's subkeys in the registry's order; nullopt when the key does not open.
std::optional<std::vector<std::string>> EnumRegKeys(HKEY root, std::string_view path);

}  // namespace RegistryAPI
