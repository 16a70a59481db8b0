#include "handles.h"
#include "operations.h"

namespace win::registry {
namespace {

// The key of a handle that must still exist and allow changing values.
KeyId keyForChange(Store& store, HKEY handle) {
    OpenKey key = resolve(store, handle, true);
    if (!isPredefined(handle) && !store.exists(key.key)) throw RegistryError{ERROR_KEY_DELETED};
    if (!(key.access & KEY_SET_VALUE)) throw RegistryError{ERROR_ACCESS_DENIED};
    return key.key;
}

// The error for a value that was not found: the key itself may be gone.
[[noreturn]] void missing(Store& store, HKEY handle, KeyId key, DWORD error) {
    if (!isPredefined(handle) && !store.exists(key)) throw RegistryError{ERROR_KEY_DELETED};
    throw RegistryError{error};
}

}  // namespace

LONG queryValue(HKEY key, std::u16string_view name, StoredValue& value) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        Store::Transaction transaction(store, Store::Transaction::Read);
        KeyId open = resolve(store, key, false).key;
        auto found = store.value(open, name);
        if (!found) missing(store, key, open, ERROR_FILE_NOT_FOUND);
        value = std::move(*found);
        return ERROR_SUCCESS;
    });
}

LONG enumValue(HKEY key, DWORD index, StoredValue& value) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        Store::Transaction transaction(store, Store::Transaction::Read);
        KeyId open = resolve(store, key, false).key;
        auto found = store.valueAt(open, index);
        if (!found) missing(store, key, open, ERROR_NO_MORE_ITEMS);
        value = std::move(*found);
        return ERROR_SUCCESS;
    });
}

LONG setValue(HKEY key, std::u16string_view name, DWORD type, const BYTE* data, DWORD bytes) {
    if (!data && bytes) return ERROR_NOACCESS;
    return guarded([&] {
        Session session;
        Store& store = session.store();
        Store::Transaction transaction(store, Store::Transaction::Write);
        store.setValue(keyForChange(store, key), name, type, data, bytes);
        transaction.commit();
        return ERROR_SUCCESS;
    });
}

LONG deleteValue(HKEY key, std::u16string_view name) {
    return guarded([&] {
        Session session;
        Store& store = session.store();
        Store::Transaction transaction(store, Store::Transaction::Write);
        if (!store.removeValue(keyForChange(store, key), name)) throw RegistryError{ERROR_FILE_NOT_FOUND};
        transaction.commit();
        return ERROR_SUCCESS;
    });
}

}  // namespace win::registry
