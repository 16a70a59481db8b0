// A read-only view of one registry key: its string and number values, its value list and its subkeys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/registry.h"

namespace snmpsvc {

class RegistryKey {
public:
    struct Value {
        std::u16string name;
        DWORD type;
        std::vector<BYTE> data;

        std::optional<std::u16string> AsString() const;  // REG_SZ or REG_EXPAND_SZ
        std::optional<DWORD> AsDword() const;
    };

    // Opens HKLM\path for reading; nullopt when it does not exist.
    static std::optional<RegistryKey> Open(std::u16string_view path);
    ~RegistryKey();
    RegistryKey(RegistryKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey& operator=(RegistryKey&&) = delete;

    std::optional<RegistryKey> OpenSubKey(std::u16string_view name) const;
    // Every value in the key's order.
    std::vector<Value> Values() const;
    std::optional<Value> Get(std::u16string_view name) const;
    std::vector<std::u16string> SubKeys() const;

private:
    explicit RegistryKey(HKEY key) : key_(key) {}
    static std::optional<RegistryKey> OpenBelow(HKEY parent, std::u16string_view path);

    HKEY key_;
};

}  // namespace snmpsvc
