// Key handles of this process, the predefined keys, and the walk along key paths.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "store.h"
#include "win/registry.h"

namespace win::registry {

struct OpenKey {
    KeyId key;
    REGSAM access;
};

HKEY addHandle(OpenKey key);
bool removeHandle(HKEY handle);
bool isPredefined(HKEY handle);

// The key a handle names (ERROR_INVALID_HANDLE if none). A predefined view whose key is missing is
// created when `create` is set, else gives ERROR_FILE_NOT_FOUND. Does not check that an opened key
// still exists. Throws RegistryError.
OpenKey resolve(Store& store, HKEY handle, bool create);

// Like resolve without `create`, but nullopt for a predefined view whose key is missing.
std::optional<OpenKey> resolveExisting(Store& store, HKEY handle);

// The key at `path` below `from`, or nullopt when some component is missing.
std::optional<KeyId> walk(Store& store, KeyId from, std::u16string_view path);

// The key at `path` below `from`, creating the missing components; second is true when the last
// component was created.
std::pair<KeyId, bool> walkCreating(Store& store, KeyId from, std::u16string_view path, std::u16string_view keyClass);

// The rights that change keys or values.
constexpr REGSAM keyWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace win::registry
