// The installed-applications tree and the kit settings of a test machine, written as the installers and
// the settings tool write them.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "registry_reader.h"
#include "win/registry.h"

namespace sysappl_test {

inline HKEY CreateKey(const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot create " + path);
    return key;
}

inline void SetText(const std::string& path, const std::string& name, const std::string& value) {
    HKEY key = CreateKey(path);
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

inline void SetDword(const std::string& path, const std::string& name, DWORD value) {
    HKEY key = CreateKey(path);
    RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

inline void DeleteTree(const std::string& path) {
    sysappl::RegistryKey key;
    if (key.Open(path) == ERROR_SUCCESS) {
        for (const std::string& child : key.Subkeys()) DeleteTree(path + "\\" + child);
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
}

inline std::string AppKey(const std::string& app) { return std::string(sysappl::kInstalledAppsKey) + "\\" + app; }
inline std::string ElementKey(const std::string& app, const std::string& element) {
    return AppKey(app) + "\\Installed Elements\\" + element;
}

inline void AddApp(const std::string& app, const std::map<std::string, std::string>& texts = {}) {
    RegCloseKey(CreateKey(AppKey(app)));
    for (const auto& [name, value] : texts) SetText(AppKey(app), name, value);
}

inline void AddElement(const std::string& app, const std::string& element,
                       const std::map<std::string, std::string>& texts, const std::map<std::string, DWORD>& dwords = {}) {
    RegCloseKey(CreateKey(ElementKey(app, element)));
    for (const auto& [name, value] : texts) SetText(ElementKey(app, element), name, value);
    for (const auto& [name, value] : dwords) SetDword(ElementKey(app, element), name, value);
}

inline void SetKitSetting(const std::string& name, DWORD value) { SetDword(sysappl::kKitSettingsKey, name, value); }

}  // namespace sysappl_test
