// CRegistryKey: one open registry key with enumeration, typed queries and writes, and deletion of
// sub-keys and trees. Every call keeps the platform's result code as the last result.
#pragma once

#include <string>
#include <string_view>

#include "win/registry.h"

class CRegistryKey {
public:
    CRegistryKey() = default;
    virtual ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    bool Open(HKEY root, std::u16string_view keyPath, REGSAM access = KEY_ALL_ACCESS);
    // With no key path the root itself is opened.
    bool Create(HKEY root, std::u16string_view keyPath, std::u16string_view keyClass = {},
                REGSAM access = KEY_ALL_ACCESS);
    bool Close();
    bool IsOpen() const { return key_ != nullptr; }
    LONG GetLastResult() const { return lastResult_; }

    // Enumeration: the first call restarts at index 0.
    bool GetFirstSubKey(std::u16string& name, std::u16string* keyClass = nullptr);
    bool GetNextSubKey(std::u16string& name, std::u16string* keyClass = nullptr);
    bool GetFirstValue(std::u16string& name, DWORD* type = nullptr);
    bool GetNextValue(std::u16string& name, DWORD* type = nullptr);
    bool HasSubKeys();
    bool HasValues();

    // A value of another type fails with the last result ERROR_INVALID_DATATYPE; an empty name is the
    // key's default value.
    bool QueryString(std::u16string_view valueName, std::u16string& text);
    // Fails with ERROR_MORE_DATA when the value does not fit the buffer; `size` receives its byte count.
    bool QueryBinary(std::u16string_view valueName, BYTE* buffer, DWORD& size);
    bool QueryNumber(std::u16string_view valueName, DWORD& number);
    bool QueryNumber(std::u16string_view valueName, LONG& number);
    bool SetString(std::u16string_view valueName, std::u16string_view text);
    bool SetNumber(std::u16string_view valueName, DWORD number);
    bool SetBinary(std::u16string_view valueName, const BYTE* data, DWORD size);
    bool DeleteValue(std::u16string_view valueName);

    // Deletes a sub-key of the open key; its values and sub-keys go only when the flags allow. True when
    // there was no such key; false, with the last result ERROR_DIR_NOT_EMPTY, when a key on the way
    // holds what the flags keep.
    bool DeleteSubKey(std::u16string_view keyPath, bool withSubKeys, bool withValues);
    // Deletes root\keyPath with everything below it.
    static bool DeleteKeyTree(HKEY root, std::u16string_view keyPath);

protected:
    bool record(LONG result) {
        lastResult_ = result;
        return result == ERROR_SUCCESS;
    }
    // A failure: false, with the result kept (ERROR_DIR_NOT_EMPTY when the step gave none).
    bool refuse(LONG result) {
        lastResult_ = result != ERROR_SUCCESS ? result : ERROR_DIR_NOT_EMPTY;
        return false;
    }
    HKEY key_ = nullptr;

private:
    bool enumSubKey(std::u16string& name, std::u16string* keyClass);
    bool enumValue(std::u16string& name, DWORD* type);
    bool queryTyped(std::u16string_view valueName, DWORD expected, BYTE* data, DWORD& size, bool stringType = false);

    LONG lastResult_ = ERROR_SUCCESS;
    DWORD index_ = 0;
};
