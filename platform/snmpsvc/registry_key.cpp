#include "registry_key.h"

#include <cstring>

namespace snmpsvc {

std::optional<std::u16string> RegistryKey::Value::AsString() const {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    if (auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
    return text;
}

std::optional<DWORD> RegistryKey::Value::AsDword() const {
    if (type != REG_DWORD || data.size() != sizeof(DWORD)) return std::nullopt;
    DWORD value;
    std::memcpy(&value, data.data(), sizeof(value));
    return value;
}

std::optional<RegistryKey> RegistryKey::OpenBelow(HKEY parent, std::u16string_view path) {
    std::u16string terminated(path);
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, terminated.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    return RegistryKey(key);
}

std::optional<RegistryKey> RegistryKey::Open(std::u16string_view path) { return OpenBelow(HKEY_LOCAL_MACHINE, path); }

std::optional<RegistryKey> RegistryKey::OpenSubKey(std::u16string_view name) const { return OpenBelow(key_, name); }

RegistryKey::~RegistryKey() {
    if (key_) RegCloseKey(key_);
}

std::vector<RegistryKey::Value> RegistryKey::Values() const {
    std::vector<Value> values;
    for (DWORD index = 0;; ++index) {
        WCHAR name[16384];
        DWORD nameChars = 16384, type = 0, bytes = 0;
        if (RegEnumValueW(key_, index, name, &nameChars, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) break;
        Value value{std::u16string(name, nameChars), type, std::vector<BYTE>(bytes)};
        nameChars = 16384;
        if (RegEnumValueW(key_, index, name, &nameChars, nullptr, &type, value.data.data(), &bytes) != ERROR_SUCCESS)
            break;
        value.data.resize(bytes);
        values.push_back(std::move(value));
    }
    return values;
}

std::optional<RegistryKey::Value> RegistryKey::Get(std::u16string_view name) const {
    std::u16string terminated(name);
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key_, terminated.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    Value value{terminated, type, std::vector<BYTE>(bytes)};
    if (RegQueryValueExW(key_, terminated.c_str(), nullptr, &type, value.data.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(bytes);
    return value;
}

std::vector<std::u16string> RegistryKey::SubKeys() const {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD nameChars = 256;
        if (RegEnumKeyExW(key_, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, nameChars);
    }
    return names;
}

}  // namespace snmpsvc
