// Reading a key's values and subkeys through the registry calls.
#pragma once

#include <string>
#include <vector>

#include "win/registry.h"

namespace reg {

struct ValueEntry {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// In enumeration order; a Win32 error on failure.
LONG readValues(HKEY key, std::vector<ValueEntry>& values);
LONG readSubKeys(HKEY key, std::vector<std::u16string>& names);

// One value; a Win32 error on failure.
LONG readValue(HKEY key, const std::u16string& name, ValueEntry& value);

// Opens and closes a key.
class OpenedKey {
public:
    OpenedKey() = default;
    ~OpenedKey() { close(); }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;

    LONG open(HKEY root, const std::u16string& path, REGSAM access) {
        close();
        return RegOpenKeyExW(root, path.c_str(), 0, access, &key_);
    }
    LONG create(HKEY root, const std::u16string& path) {
        close();
        return RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                               &key_, nullptr);
    }
    HKEY get() const { return key_; }
    void close() {
        if (key_) RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace reg
