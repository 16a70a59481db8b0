/*
 * Implements the key-level registry calls on top of the store. Each call opens a Session and runs
 * its body inside guarded, so a thrown RegistryError becomes the returned code. Most calls wrap
 * their work in a read or write transaction that is committed only when the body gets that far.
 * Handles are resolved through handles.cpp. liveKey adds the check that a numbered handle's key
 * still exists, which resolve skips. Rights are computed once per open from the requested mask and
 * whether the store is writable.
 */
#include <unistd.h>

#include "handles.h"
#include "operations.h"
#include "win/files.h"
#include "win/text.h"

namespace win::registry {
namespace {

// MAXIMUM_ALLOWED gives all or read rights outright. Otherwise generic bits become their key
// equivalents: GENERIC_READ|KEY_SET_VALUE gives KEY_READ|KEY_SET_VALUE, which throws access denied
// on a read-only store because KEY_SET_VALUE is a write right.
REGSAM grantedRights(REGSAM desired, bool writable) {
    if (desired & MAXIMUM_ALLOWED) return writable ? KEY_ALL_ACCESS : KEY_READ;
    REGSAM rights = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (desired & (GENERIC_READ | GENERIC_EXECUTE)) rights |= KEY_READ;
    if (desired & GENERIC_WRITE) rights |= KEY_WRITE;
    if (desired & GENERIC_ALL) rights |= KEY_ALL_ACCESS;
    if ((rights & keyWriteRights) && !writable) throw RegistryError{ERROR_ACCESS_DENIED};
    return rights;
}

// The key an opened handle names, which must still exist.
OpenKey liveKey(Store& store, HKEY handle, bool createView) {
    OpenKey key = resolve(store, handle, createView);
    // Predefined handles are exempt because every resolve rebuilds their key.
    if (!isPredefined(handle) && !store.exists(key.key)) throw RegistryError{ERROR_KEY_DELETED};
    return key;
}

bool isHive(Store& store, KeyId key) { return key == store.machineHive() || key == store.usersHive(); }

// Post-order: each child is emptied before it is removed, then the key's own values go; the key
// itself stays.
void deleteBelow(Store& store, KeyId key) {
    for (KeyId child : store.children(key)) {
        deleteBelow(store, child);
        store.removeKey(child);
    }
    for (const StoredValue& value : store.values(key)) store.removeValue(key, value.name);
}

// This computer's name (as GetComputerNameW gives it) or its host name.
bool isLocalMachineName(std::u16string_view machine) {
    while (!machine.empty() && machine.front() == u'\\') machine.remove_prefix(1);
    // After leading backslashes are stripped, an empty name such as "\\\\" means this machine.
    if (machine.empty()) return true;
    WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD chars = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(computer, &chars) && win::equalNoCase(machine, std::u16string_view(computer, chars)))
        return true;
    char host[256] = {};
    // One byte is held back so the buffer stays terminated even if the host name is cut short.
    return ::gethostname(host, sizeof host - 1) == 0 && win::equalNoCase(machine, win::toUtf16(host));
}

}  // namespace

LONG openKey(HKEY key, std::u16string_view subKey, REGSAM desired, PHKEY result) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        REGSAM rights = grantedRights(desired, store.writable());
        // Opening a predefined key itself returns the same handle and adds no table entry; resolve
        // still runs so that its errors are reported.
        if (subKey.empty() && isPredefined(key)) {
            resolve(store, key, false);
            *result = key;
            return ERROR_SUCCESS;
        }
        Store::Transaction transaction(store, Store::Transaction::Read);
        OpenKey base = resolve(store, key, false);
        auto target = walk(store, base.key, subKey);
        if (!target) {
            // When the walk fails, a vanished base key reports ERROR_KEY_DELETED rather than not
            // found.
            if (!isPredefined(key) && !store.exists(base.key)) throw RegistryError{ERROR_KEY_DELETED};
            throw RegistryError{ERROR_FILE_NOT_FOUND};
        }
        transaction.commit();
        *result = addHandle({*target, rights});
        return ERROR_SUCCESS;
    });
}

LONG createKey(HKEY key, std::u16string_view subKey, std::u16string_view keyClass, REGSAM desired, PHKEY result,
               LPDWORD disposition) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        REGSAM rights = grantedRights(desired, store.writable());
        if (subKey.empty() && isPredefined(key)) {
            // On a read-only store the predefined prefix is not created, so a missing one fails
            // with not found.
            resolve(store, key, store.writable());
            *result = key;
            if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
            return ERROR_SUCCESS;
        }
        {
            // Most creates find the key already there, which any process may do.
            Store::Transaction transaction(store, Store::Transaction::Read);
            // resolveExisting lets a missing predefined prefix fall through to the write pass
            // instead of failing here.
            auto base = resolveExisting(store, key);
            if (base && !isPredefined(key) && !store.exists(base->key)) throw RegistryError{ERROR_KEY_DELETED};
            if (auto existing = base ? walk(store, base->key, subKey) : std::nullopt) {
                transaction.commit();
                *result = addHandle({*existing, rights});
                if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
                return ERROR_SUCCESS;
            }
        }
        Store::Transaction transaction(store, Store::Transaction::Write);
        // The write pass resolves again, this time creating a missing predefined prefix and
        // rejecting a deleted base key.
        OpenKey base = liveKey(store, key, true);
        auto [target, created] = walkCreating(store, base.key, subKey, keyClass);
        // Only an actual creation needs KEY_CREATE_SUB_KEY on the base handle; a path that already
        // exists does not, and predefined bases are exempt.
        if (created && !isPredefined(key) && !(base.access & KEY_CREATE_SUB_KEY))
            throw RegistryError{ERROR_ACCESS_DENIED};
        transaction.commit();
        *result = addHandle({target, rights});
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LONG closeKey(HKEY key) {
    // Closing a predefined handle always succeeds; any other handle must be in the table.
    if (isPredefined(key)) return ERROR_SUCCESS;
    return removeHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG flushKey(HKEY key) {
    return guarded([&] {
        Session session;
        // resolve only validates the handle; the flush covers the whole store.
        resolve(session.store(), key, false);
        session.store().flush();
        return ERROR_SUCCESS;
    });
}

LONG deleteKey(HKEY key, std::u16string_view subKey) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        Store::Transaction transaction(store, Store::Transaction::Write);
        OpenKey base = liveKey(store, key, false);
        auto target = walk(store, base.key, subKey);
        if (!target) throw RegistryError{ERROR_FILE_NOT_FOUND};
        // An empty subKey on a predefined handle targets the view's own key, which is refused, as
        // are hives and any key with subkeys.
        bool predefinedItself = isPredefined(key) && *target == base.key;
        if (predefinedItself || isHive(store, *target) || store.hasChildren(*target))
            throw RegistryError{ERROR_ACCESS_DENIED};
        store.removeKey(*target);
        transaction.commit();
        return ERROR_SUCCESS;
    });
}

LONG deleteTree(HKEY key, std::optional<std::u16string_view> subKey) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        Store::Transaction transaction(store, Store::Transaction::Write);
        OpenKey base = liveKey(store, key, false);
        KeyId target = base.key;
        // Without subKey only the key's contents are removed and the key remains; with one, the
        // target goes too, unless it is a hive or the predefined view itself.
        if (subKey) {
            auto found = walk(store, base.key, *subKey);
            if (!found) throw RegistryError{ERROR_FILE_NOT_FOUND};
            target = *found;
            if (isHive(store, target) || (isPredefined(key) && target == base.key))
                throw RegistryError{ERROR_ACCESS_DENIED};
        }
        deleteBelow(store, target);
        if (subKey) store.removeKey(target);
        transaction.commit();
        return ERROR_SUCCESS;
    });
}

LONG enumKey(HKEY key, DWORD index, SubKey& subKey) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        Store::Transaction transaction(store, Store::Transaction::Read);
        OpenKey open = resolve(store, key, false);
        auto found = store.childAt(open.key, index);
        // An index past the last child gives ERROR_NO_MORE_ITEMS, unless the key itself was
        // deleted.
        if (!found) {
            if (!isPredefined(key) && !store.exists(open.key)) throw RegistryError{ERROR_KEY_DELETED};
            throw RegistryError{ERROR_NO_MORE_ITEMS};
        }
        subKey = std::move(*found);
        return ERROR_SUCCESS;
    });
}

LONG keyStatistics(HKEY key, KeyStatistics& statistics) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        Store::Transaction transaction(store, Store::Transaction::Read);
        statistics = store.statistics(resolve(store, key, false).key);
        return ERROR_SUCCESS;
    });
}

LONG keyContents(HKEY key, std::vector<std::u16string>& subKeys, std::vector<StoredValue>& values) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        Store::Transaction transaction(store, Store::Transaction::Read);
        KeyId open = liveKey(store, key, false).key;
        subKeys = store.childNames(open);
        values = store.values(open);
        return ERROR_SUCCESS;
    });
}

LONG connectRegistry(std::u16string_view machine, HKEY key, PHKEY result) {
    if (!isLocalMachineName(machine)) return ERROR_BAD_NETPATH;
    // Only these two roots can be connected. The result is a new numbered handle that needs
    // closing, unlike the predefined handle.
    if (key != HKEY_LOCAL_MACHINE && key != HKEY_USERS) return ERROR_INVALID_HANDLE;
    return guarded([&] {
        Session session;
        *result = addHandle(resolve(session.store(), key, false));
        return ERROR_SUCCESS;
    });
}

}  // namespace win::registry
