// The registry's operations on UTF-16 names and raw data; the W and A entry points put their results
// into the callers' buffers. Each operation is one transaction and returns a Win32 error.
#pragma once

#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "store.h"
#include "win/registry.h"

namespace win::registry {

LONG openKey(HKEY key, std::u16string_view subKey, REGSAM desired, PHKEY result);
LONG createKey(HKEY key, std::u16string_view subKey, std::u16string_view keyClass, REGSAM desired, PHKEY result,
               LPDWORD disposition);
LONG closeKey(HKEY key);
LONG flushKey(HKEY key);
LONG deleteKey(HKEY key, std::u16string_view subKey);
LONG deleteTree(HKEY key, std::optional<std::u16string_view> subKey);
LONG enumKey(HKEY key, DWORD index, SubKey& subKey);
LONG keyStatistics(HKEY key, KeyStatistics& statistics);
LONG keyContents(HKEY key, std::vector<std::u16string>& subKeys, std::vector<StoredValue>& values);
LONG connectRegistry(std::u16string_view machine, HKEY key, PHKEY result);

LONG queryValue(HKEY key, std::u16string_view name, StoredValue& value);
LONG enumValue(HKEY key, DWORD index, StoredValue& value);
LONG setValue(HKEY key, std::u16string_view name, DWORD type, const BYTE* data, DWORD bytes);
LONG deleteValue(HKEY key, std::u16string_view name);

// Runs an operation body, turning its RegistryError into the returned code.
template <class Body>
LONG guarded(Body body) {
    try {
        return body();
    } catch (const RegistryError& error) {
        return static_cast<LONG>(error.code);
    } catch (const std::bad_alloc&) {
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    }
}

}  // namespace win::registry
