/*
 * Win32 semaphore calls over the shared sync objects. Create checks the counts and fills the new
 * record, open looks a name up, and release goes to the object behind the handle. The ANSI forms
 * widen the name and call the wide ones.
 */
#include "sync_objects.h"
#include "win/sync.h"

using win::sync::SemaphoreObject;

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
    // Refuses e.g. initial 3 with maximum 2; initial 2 with maximum 2 starts signalled.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return win::sync::createSyncHandle<SemaphoreObject>(name, [&](win::sync::SignalRecord& record) {
        record.count = initialCount;
        record.maximum = maximumCount;
    });
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initialCount, LONG maximumCount, LPCSTR name) {
    return CreateSemaphoreW(security, initialCount, maximumCount, win::WideCopy(name).get());
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) { return win::sync::openSyncHandle<SemaphoreObject>(name); }

HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name) {
    return OpenSemaphoreW(access, inherit, win::WideCopy(name).get());
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    auto object = win::lookupHandleAs<SemaphoreObject>(semaphore);
    return object && object->release(releaseCount, previousCount) ? TRUE : FALSE;
}
