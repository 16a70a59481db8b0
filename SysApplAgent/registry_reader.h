// Read-only access to the kit's registry keys under HKEY_LOCAL_MACHINE.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/registry.h"

namespace sysappl {

inline constexpr char kKitSettingsKey[] = "SOFTWARE\\Tolvex Systems, Inc.\\KitSettings";
inline constexpr char kInstalledAppsKey[] = "SOFTWARE\\Tolvex Systems, Inc.\\SnmpSysAppAgent\\Installed Apps";

// One open key, closed with the object. Keys are opened for reading only.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens a path below HKEY_LOCAL_MACHINE, or below another open key; the registry's error code.
    LONG Open(const std::string& path);
    LONG Open(const RegistryKey& parent, const std::string& path);
    bool IsOpen() const { return key_ != nullptr; }

    // A text value read into a buffer of `capacity` bytes (terminator included); nullopt when it is missing
    // or does not fit. The value's type is not checked.
    std::optional<std::string> Text(const char* name, DWORD capacity) const;
    // A 32-bit value read into 4 bytes, whatever its type; nullopt when missing or larger.
    std::optional<DWORD> Dword(const char* name) const;
    // The names of the subkeys in enumeration order (each at most 255 characters).
    std::vector<std::string> Subkeys() const;

private:
    HKEY key_ = nullptr;
};

// A 32-bit value of the kit settings key: nullopt when the key or the value is missing.
std::optional<DWORD> KitSetting(const char* name);

}  // namespace sysappl
