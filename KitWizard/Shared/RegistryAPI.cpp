#include "RegistryAPI.h"

#include <algorithm>

#include "KitError.h"

namespace RegistryAPI {

namespace {

constexpr DWORD kTextBytes = 1024;
constexpr DWORD kBinaryBytes = 4096;
constexpr DWORD kNameChars = 260;
constexpr DWORD kKeyNameBytes = 3 * 255 + 1;  // a key's name of at most 255 characters in UTF-8

// A key opened for one call and closed when it goes; never closes a root key passed through.
class OpenKey {
public:
    OpenKey(HKEY root, std::string_view path, REGSAM access) {
        if (path.empty()) {
            key_ = root;
            return;
        }
        std::string name(path);
        if (RegOpenKeyExA(root, name.c_str(), 0, access, &key_) == ERROR_SUCCESS) owned_ = true;
        else key_ = nullptr;
    }
    ~OpenKey() {
        if (owned_) RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
    bool owned_ = false;
};

// A text value's data without the terminator its writer counted.
std::string textOf(const BYTE* data, DWORD bytes) {
    std::string text(reinterpret_cast<const char*>(data), bytes);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// A number from its first four bytes, little-endian; a shorter value is zero-extended.
int32_t longOf(const BYTE* data, DWORD bytes) {
    uint32_t value = 0;
    for (DWORD i = std::min<DWORD>(bytes, sizeof value); i-- > 0;) value = value << 8 | data[i];
    return static_cast<int32_t>(value);
}

}  // namespace

LONG RegKeyOpenStatus(HKEY root, std::string_view path) {
    HKEY key;
    std::string name(path);
    LONG status = RegOpenKeyExA(root, name.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status;
}

bool RegKeyExists(HKEY root, std::string_view path) { return RegKeyOpenStatus(root, path) == ERROR_SUCCESS; }

bool CreateRegKey(HKEY root, std::string_view path) {
    HKEY key;
    DWORD disposition = 0;
    std::string name(path);
    if (RegCreateKeyExA(root, name.c_str(), 0, nullptr, 0, 0, nullptr, &key, &disposition) != ERROR_SUCCESS)
        throw KitError(kRegistryError, "Unable to create the registry key");
    RegCloseKey(key);
    return disposition == REG_OPENED_EXISTING_KEY;
}

RegValue QueryRegValue(HKEY root, std::string_view path, std::string_view name, long type, const RegValue& defaultValue) {
    OpenKey key(root, path, KEY_READ);
    if (!key) return defaultValue;
    std::string valueName(name);
    switch (type) {
        case kText: {
            BYTE buffer[kTextBytes];
            DWORD bytes = sizeof buffer;
            if (RegQueryValueExA(key.get(), valueName.c_str(), nullptr, nullptr, buffer, &bytes) == ERROR_SUCCESS &&
                bytes > 0)
                return textOf(buffer, bytes);
            return defaultValue;
        }
        case kBinary: {
            RegBytes buffer(kBinaryBytes);
            DWORD bytes = kBinaryBytes;
            if (RegQueryValueExA(key.get(), valueName.c_str(), nullptr, nullptr, buffer.data(), &bytes) != ERROR_SUCCESS)
                return defaultValue;
            buffer.resize(bytes);
            return buffer;
        }
        case kLong: {
            BYTE buffer[sizeof(int32_t)];
            DWORD bytes = sizeof buffer;
            if (RegQueryValueExA(key.get(), valueName.c_str(), nullptr, nullptr, buffer, &bytes) != ERROR_SUCCESS)
                return defaultValue;
            return longOf(buffer, bytes);
        }
        default:
            throw KitError(kRegistryError, "Unsupported value type");
    }
}

void SetRegValue(HKEY root, std::string_view path, std::string_view name, long type, const RegValue& value) {
    OpenKey key(root, path, KEY_WRITE);
    if (!key) return;
    std::string valueName(name);
    switch (type) {
        case kText: {
            std::string text = regText(value);
            RegSetValueExA(key.get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1));
            break;
        }
        case kBinary: {
            const RegBytes* bytes = std::get_if<RegBytes>(&value);
            RegBytes none;
            if (!bytes) bytes = &none;
            RegSetValueExA(key.get(), valueName.c_str(), 0, REG_BINARY, bytes->data(),
                           static_cast<DWORD>(bytes->size()));
            break;
        }
        case kLong: {
            int32_t number = regLong(value);
            RegSetValueExA(key.get(), valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof number);
            break;
        }
        default:
            break;
    }
}

void DeleteRegValue(HKEY root, std::string_view path, std::string_view name) {
    OpenKey key(root, path, KEY_WRITE);
    if (!key) return;
    std::string valueName(name);
    RegDeleteValueA(key.get(), valueName.c_str());
}

std::optional<std::vector<RegRow>> EnumRegValues(HKEY root, std::string_view path) {
    OpenKey key(root, path, KEY_READ);
    if (!key) return std::nullopt;
    std::vector<RegRow> rows;
    for (DWORD index = 0; index < 1000000; ++index) {
        char name[kNameChars];
        DWORD nameChars = kNameChars;
        DWORD type = 0;
        BYTE data[kBinaryBytes];
        DWORD bytes = sizeof data;
        LONG status = RegEnumValueA(key.get(), index, name, &nameChars, nullptr, &type, data, &bytes);
        if (status == ERROR_MORE_DATA) continue;  // a name or data too long for the buffers: the others still count
        if (status != ERROR_SUCCESS) break;
        RegRow row{std::string(name, nameChars), {}};
        if (type == REG_SZ) row.data = textOf(data, bytes);
        else if (type == REG_DWORD) row.data = longOf(data, bytes);
        else row.data = RegBytes(data, data + bytes);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::vector<std::string>> EnumRegKeys(HKEY root, std::string_view path) {
    OpenKey key(root, path, KEY_READ);
    if (!key) return std::nullopt;
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[kKeyNameBytes];
        DWORD nameBytes = kKeyNameBytes;
        if (RegEnumKeyExA(key.get(), index, name, &nameBytes, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, nameBytes);
    }
    return names;
}

}  // namespace RegistryAPI
