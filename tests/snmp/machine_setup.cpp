/*
 * Finds the build folder from the environment and writes REG_SZ and REG_DWORD values under
 * HKEY_LOCAL_MACHINE, creating keys as needed; each setter opens, writes and closes its own key.
 */
#include "machine_setup.h"

#include <cstdlib>
#include <stdexcept>

namespace snmptest {

std::string BuildDir() {
    const char* build = std::getenv("ORVIK_BUILD_DIR");
    if (!build) throw std::runtime_error("ORVIK_BUILD_DIR is not set");
    return build;
}

HKEY CreateKey(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot create a registry key");
    return key;
}

void SetString(const std::u16string& path, const std::u16string& name, const std::u16string& value) {
    HKEY key = CreateKey(path);
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
}

void SetDword(const std::u16string& path, const std::u16string& name, DWORD value) {
    HKEY key = CreateKey(path);
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

}  // namespace snmptest
