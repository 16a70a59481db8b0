#include "registry_reader.h"

namespace sysappl {

RegistryKey::~RegistryKey() {
    if (key_) RegCloseKey(key_);
}

LONG RegistryKey::Open(const std::string& path) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key_);
}

LONG RegistryKey::Open(const RegistryKey& parent, const std::string& path) {
    return RegOpenKeyExA(parent.key_, path.c_str(), 0, KEY_READ, &key_);
}

std::optional<std::string> RegistryKey::Text(const char* name, DWORD capacity) const {
    std::string text(capacity, '\0');
    DWORD size = capacity;
    if (RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(std::min<size_t>(size, capacity));
    if (size_t end = text.find('\0'); end != std::string::npos) text.resize(end);
    return text;
}

std::optional<DWORD> RegistryKey::Dword(const char* name) const {
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::vector<std::string> RegistryKey::Subkeys() const {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

std::optional<DWORD> KitSetting(const char* name) {
    RegistryKey settings;
    if (settings.Open(kKitSettingsKey) != ERROR_SUCCESS) return std::nullopt;
    return settings.Dword(name);
}

}  // namespace sysappl
