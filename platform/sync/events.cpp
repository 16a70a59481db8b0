/*
 * Maps the event calls onto EventObject through the shared sync-handle helpers; the A variants
 * widen the name and forward to the W ones.
 */
#include "sync_objects.h"
#include "win/sync.h"

using win::sync::EventObject;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    // The callback sets the record: manualReset 1 or 0, and a count of 1 when the event starts
    // signalled.
    return win::sync::createSyncHandle<EventObject>(name, [&](win::sync::SignalRecord& record) {
        record.manualReset = manualReset ? 1 : 0;
        record.count = initialState ? 1 : 0;
    });
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return CreateEventW(security, manualReset, initialState, win::WideCopy(name).get());
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return win::sync::openSyncHandle<EventObject>(name); }

HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name) {
    return OpenEventW(access, inherit, win::WideCopy(name).get());
}

BOOL SetEvent(HANDLE event) {
    // Returns FALSE when the handle does not name an EventObject.
    auto object = win::lookupHandleAs<EventObject>(event);
    if (!object) return FALSE;
    object->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = win::lookupHandleAs<EventObject>(event);
    if (!object) return FALSE;
    object->reset();
    return TRUE;
}
