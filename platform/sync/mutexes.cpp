/*
 * Win32 mutex entry points over MutexObject. The A variants pass a wide copy of the name to the W
 * ones. Create either builds a new object or opens a named one; an initial owner is written into
 * the record inside the creation callback.
 */
#include "sync_objects.h"
#include "units.h"
#include "win/sync.h"

using win::sync::MutexObject;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    std::shared_ptr<MutexObject> created;
    HANDLE handle = win::sync::createSyncHandle<MutexObject>(
        name,
        [&](win::sync::SignalRecord& record) {
            if (initialOwner) win::sync::ownFresh(record);
        },
        &created);
    // Registration follows only when this call produced the object (created is set) and an initial
    // owner was asked for, so it matches the ownFresh run in the callback.
    if (created && initialOwner) created->registerOwner();
    return handle;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name) {
    return CreateMutexW(security, initialOwner, win::WideCopy(name).get());
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return win::sync::openSyncHandle<MutexObject>(name); }

HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) {
    return OpenMutexW(access, inherit, win::WideCopy(name).get());
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto object = win::lookupHandleAs<MutexObject>(mutex);
    return object && object->release() ? TRUE : FALSE;
}
