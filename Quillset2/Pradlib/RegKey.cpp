#include "RegKey.h"

#include <vector>

namespace {

constexpr DWORD kNameChars = 256;

std::u16string text(std::u16string_view view) { return std::u16string(view); }

}  // namespace

CRegistryKey::~CRegistryKey() { Close(); }

bool CRegistryKey::Open(HKEY root, std::u16string_view keyPath, REGSAM access) {
    if (!root || key_) return record(ERROR_INVALID_PARAMETER);
    return record(RegOpenKeyExW(root, text(keyPath).c_str(), 0, access, &key_));
}

bool CRegistryKey::Create(HKEY root, std::u16string_view keyPath, std::u16string_view keyClass, REGSAM access) {
    if (keyPath.empty()) return Open(root, keyPath, access);
    if (!root || key_) return record(ERROR_INVALID_PARAMETER);
    std::u16string classText(keyClass);
    return record(RegCreateKeyExW(root, text(keyPath).c_str(), 0, classText.empty() ? nullptr : classText.data(),
                                  REG_OPTION_NON_VOLATILE, access, nullptr, &key_, nullptr));
}

bool CRegistryKey::Close() {
    if (!key_) return true;
    HKEY key = key_;
    key_ = nullptr;
    return record(RegCloseKey(key));
}

bool CRegistryKey::enumSubKey(std::u16string& name, std::u16string* keyClass) {
    if (!key_) return record(ERROR_INVALID_HANDLE);
    WCHAR nameBuffer[kNameChars], classBuffer[kNameChars];
    DWORD nameChars = kNameChars, classChars = kNameChars;
    if (!record(RegEnumKeyExW(key_, index_, nameBuffer, &nameChars, nullptr, classBuffer, &classChars, nullptr)))
        return false;
    ++index_;
    name.assign(nameBuffer, nameChars);
    if (keyClass) keyClass->assign(classBuffer, classChars);
    return true;
}

bool CRegistryKey::GetFirstSubKey(std::u16string& name, std::u16string* keyClass) {
    index_ = 0;
    return enumSubKey(name, keyClass);
}

bool CRegistryKey::GetNextSubKey(std::u16string& name, std::u16string* keyClass) { return enumSubKey(name, keyClass); }

bool CRegistryKey::enumValue(std::u16string& name, DWORD* type) {
    if (!key_) return record(ERROR_INVALID_HANDLE);
    WCHAR nameBuffer[kNameChars];
    DWORD nameChars = kNameChars;
    if (!record(RegEnumValueW(key_, index_, nameBuffer, &nameChars, nullptr, type, nullptr, nullptr))) return false;
    ++index_;
    name.assign(nameBuffer, nameChars);
    return true;
}

bool CRegistryKey::GetFirstValue(std::u16string& name, DWORD* type) {
    index_ = 0;
    return enumValue(name, type);
}

bool CRegistryKey::GetNextValue(std::u16string& name, DWORD* type) { return enumValue(name, type); }

bool CRegistryKey::HasSubKeys() {
    DWORD saved = index_;
    std::u16string name;
    bool has = GetFirstSubKey(name);
    index_ = saved;
    return has;
}

bool CRegistryKey::HasValues() {
    if (!key_) return record(ERROR_INVALID_HANDLE);
    DWORD values = 0;
    return record(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr)) &&
           values != 0;
}

bool CRegistryKey::queryTyped(std::u16string_view valueName, DWORD expected, BYTE* data, DWORD& size,
                              bool stringType) {
    if (!key_) return record(ERROR_INVALID_HANDLE);
    std::u16string name(valueName);
    DWORD type = 0, needed = 0;
    if (!record(RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &needed))) return false;
    bool typeMatches = stringType ? (type == REG_SZ || type == REG_EXPAND_SZ) : type == expected;
    if (!typeMatches) return record(ERROR_INVALID_DATATYPE);
    DWORD capacity = size;
    size = needed;
    if (!data) return true;
    if (needed > capacity) return record(ERROR_MORE_DATA);
    size = capacity;
    return record(RegQueryValueExW(key_, name.c_str(), nullptr, &type, data, &size));
}

bool CRegistryKey::QueryString(std::u16string_view valueName, std::u16string& result) {
    DWORD size = 0;
    if (!queryTyped(valueName, REG_SZ, nullptr, size, true)) return false;
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1);
    if (!queryTyped(valueName, REG_SZ, reinterpret_cast<BYTE*>(buffer.data()), size, true)) return false;
    buffer[size / sizeof(WCHAR)] = 0;
    result = buffer.data();
    return true;
}

bool CRegistryKey::QueryBinary(std::u16string_view valueName, BYTE* buffer, DWORD& size) {
    return queryTyped(valueName, REG_BINARY, buffer, size);
}

bool CRegistryKey::QueryNumber(std::u16string_view valueName, DWORD& number) {
    DWORD size = sizeof number;
    return queryTyped(valueName, REG_DWORD, reinterpret_cast<BYTE*>(&number), size);
}

bool CRegistryKey::QueryNumber(std::u16string_view valueName, LONG& number) {
    DWORD value = 0;
    if (!QueryNumber(valueName, value)) return false;
    number = static_cast<LONG>(value);
    return true;
}

bool CRegistryKey::SetString(std::u16string_view valueName, std::u16string_view value) {
    if (!key_) return record(ERROR_INVALID_HANDLE);
    std::u16string data(value);
    return record(RegSetValueExW(key_, text(valueName).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR))));
}

bool CRegistryKey::SetNumber(std::u16string_view valueName, DWORD number) {
    if (!key_) return record(ERROR_INVALID_HANDLE);
    return record(RegSetValueExW(key_, text(valueName).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                 sizeof number));
}

bool CRegistryKey::SetBinary(std::u16string_view valueName, const BYTE* data, DWORD size) {
    if (!key_) return record(ERROR_INVALID_HANDLE);
    return record(RegSetValueExW(key_, text(valueName).c_str(), 0, REG_BINARY, data, size));
}

bool CRegistryKey::DeleteValue(std::u16string_view valueName) {
    if (!key_) return record(ERROR_INVALID_HANDLE);
    return record(RegDeleteValueW(key_, text(valueName).c_str()));
}

bool CRegistryKey::DeleteSubKey(std::u16string_view keyPath, bool withSubKeys, bool withValues) {
    if (!key_) return record(ERROR_INVALID_HANDLE);
    CRegistryKey sub;
    if (!sub.Open(key_, keyPath)) {
        record(sub.GetLastResult());
        return sub.GetLastResult() == ERROR_FILE_NOT_FOUND;  // nothing to delete
    }
    // What the flags keep is refused as a key that is not empty.
    std::u16string name;
    if (sub.HasValues()) {
        if (!withValues) return refuse(ERROR_DIR_NOT_EMPTY);
        while (sub.HasValues())
            if (!sub.GetFirstValue(name) || !sub.DeleteValue(name)) return refuse(sub.GetLastResult());
    }
    if (sub.HasSubKeys()) {
        if (!withSubKeys) return refuse(ERROR_DIR_NOT_EMPTY);
        while (sub.HasSubKeys())
            if (!sub.GetFirstSubKey(name) || !sub.DeleteSubKey(name, withSubKeys, withValues))
                return refuse(sub.GetLastResult());
    }
    sub.Close();
    return record(RegDeleteKeyW(key_, text(keyPath).c_str()));
}

bool CRegistryKey::DeleteKeyTree(HKEY root, std::u16string_view keyPath) {
    CRegistryKey key;
    if (!key.Open(root, keyPath)) return false;
    std::u16string name;
    while (key.HasSubKeys()) {
        if (!key.GetFirstSubKey(name) || !DeleteKeyTree(root, std::u16string(keyPath) + u"\\" + name)) return false;
    }
    key.Close();
    return RegDeleteKeyW(root, text(keyPath).c_str()) == ERROR_SUCCESS;
}
