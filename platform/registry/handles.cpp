/*
 * Keeps this process's table of opened key handles and maps the predefined root handles onto paths
 * inside the store's two hives. addHandle gives out numbered handles under a mutex and
 * removeHandle drops them. resolve and resolveExisting turn either kind of handle back into a
 * KeyId with access rights. Predefined handles never enter the table: each call rebuilds their key
 * by walking a prefix from the machine or users hive, creating it when asked.
 */
#include "handles.h"

#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "win/text.h"

namespace win::registry {
namespace {

std::mutex tableMutex;
std::unordered_map<uintptr_t, OpenKey> table;
// Handles start at 0x100 and step by 4, so the first three are 0x100, 0x104 and 0x108; the counter
// only grows, so removing a handle does not free its value.
uintptr_t nextHandle = 0x100;

struct View {
    bool machine;
    std::u16string prefix;
};

// The current user's key is the effective uid in decimal, so uid 1000 gives "1000"; uid 0 maps to
// ".DEFAULT".
std::u16string currentUserKey() {
    uid_t uid = ::geteuid();
    if (uid == 0) return u".DEFAULT";
    std::string digits = std::to_string(uid);
    // The digits are ASCII, so widening each char to char16_t converts them.
    return std::u16string(digits.begin(), digits.end());
}

// machine picks the machine hive over the users hive; prefix is the path walked from that hive.
std::optional<View> predefinedView(HKEY handle) {
    if (handle == HKEY_LOCAL_MACHINE) return View{true, u""};
    if (handle == HKEY_CLASSES_ROOT) return View{true, u"SOFTWARE\\Classes"};
    if (handle == HKEY_CURRENT_CONFIG) return View{true, u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current"};
    if (handle == HKEY_USERS) return View{false, u""};
    if (handle == HKEY_CURRENT_USER) return View{false, currentUserKey()};
    return std::nullopt;
}

}  // namespace

HKEY addHandle(OpenKey key) {
    std::lock_guard lock(tableMutex);
    uintptr_t value = nextHandle;
    nextHandle += 4;
    table.emplace(value, key);
    return reinterpret_cast<HKEY>(value);
}

bool removeHandle(HKEY handle) {
    std::lock_guard lock(tableMutex);
    return table.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

bool isPredefined(HKEY handle) { return predefinedView(handle).has_value(); }

OpenKey resolve(Store& store, HKEY handle, bool create) {
    // With create, a missing prefix is built component by component. A predefined view always
    // carries KEY_ALL_ACCESS.
    if (auto view = predefinedView(handle); view && create) {
        KeyId hive = view->machine ? store.machineHive() : store.usersHive();
        return {walkCreating(store, hive, view->prefix, u"").first, KEY_ALL_ACCESS};
    }
    if (auto key = resolveExisting(store, handle)) return *key;
    throw RegistryError{ERROR_FILE_NOT_FOUND};
}

std::optional<OpenKey> resolveExisting(Store& store, HKEY handle) {
    if (auto view = predefinedView(handle)) {
        KeyId hive = view->machine ? store.machineHive() : store.usersHive();
        if (auto key = walk(store, hive, view->prefix)) return OpenKey{*key, KEY_ALL_ACCESS};
        return std::nullopt;
    }
    // Only numbered handles take the lock; predefined lookups read no shared state.
    std::lock_guard lock(tableMutex);
    auto found = table.find(reinterpret_cast<uintptr_t>(handle));
    // An unknown handle throws instead of returning nullopt, so nullopt only means a missing
    // predefined prefix.
    if (found == table.end()) throw RegistryError{ERROR_INVALID_HANDLE};
    return found->second;
}

std::optional<KeyId> walk(Store& store, KeyId from, std::u16string_view path) {
    KeyId key = from;
    for (std::u16string_view name : pathComponents(path)) {
        auto next = store.child(key, name);
        if (!next) return std::nullopt;
        key = *next;
    }
    return key;
}

std::pair<KeyId, bool> walkCreating(Store& store, KeyId from, std::u16string_view path,
                                    std::u16string_view keyClass) {
    KeyId key = from;
    bool created = false;
    for (std::u16string_view name : pathComponents(path)) {
        auto next = store.child(key, name);
        // created reflects only the last component; an empty path leaves it false and returns
        // from.
        created = !next;
        key = next ? *next : store.addChild(key, name, keyClass);
    }
    return {key, created};
}

}  // namespace win::registry
