// SC_HANDLE values: handles of the manager and of services, kept apart from kernel handles.
#pragma once

#include <memory>
#include <string>

#include "file_lock.h"
#include "win/services.h"

namespace win::svc {

struct ScObject {
    virtual ~ScObject() = default;
    DWORD granted = 0;
};

struct ManagerObject : ScObject {};

struct ServiceObject : ScObject {
    std::u16string name;  // as the caller spelled it
    FileLock holder;      // a shared lock held while the handle is open, so deletion waits for the last one
};

SC_HANDLE insertScHandle(std::shared_ptr<ScObject> object);
std::shared_ptr<ScObject> removeScHandle(SC_HANDLE handle);

// The object behind a handle of the wanted kind having all the given rights; null with
// ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED.
std::shared_ptr<ManagerObject> lookupManager(SC_HANDLE handle, DWORD rights);
std::shared_ptr<ServiceObject> lookupService(SC_HANDLE handle, DWORD rights);

}  // namespace win::svc
