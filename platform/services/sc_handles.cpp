/*
 * Keeps one process-wide table that maps SC_HANDLE values to shared manager and service objects.
 * Values start at 0x1000 and grow by 4, so none is null and none is handed out twice. Every access
 * holds the table's mutex. Lookups check the object's kind by dynamic cast, then check that all
 * asked rights were granted.
 */
#include "sc_handles.h"

#include <mutex>
#include <unordered_map>

namespace win::svc {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<ScObject>> objects;
    uintptr_t next = 0x1000;
};

Table& table() {
    static Table* instance = new Table;  // lives to the end of the process: handles may close at exit
    return *instance;
}

std::shared_ptr<ScObject> lookup(SC_HANDLE handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

template <class T>
std::shared_ptr<T> lookupAs(SC_HANDLE handle, DWORD rights) {
    auto object = std::dynamic_pointer_cast<T>(lookup(handle));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Every asked bit must be among the granted ones, so asking for 0 passes any handle of the
    // right kind.
    if ((object->granted & rights) != rights) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return object;
}

}  // namespace

SC_HANDLE insertScHandle(std::shared_ptr<ScObject> object) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<SC_HANDLE>(value);
}

std::shared_ptr<ScObject> removeScHandle(SC_HANDLE handle) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return nullptr;
    // The object is moved out before the erase, so it lives on for the caller's close steps.
    auto object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

std::shared_ptr<ManagerObject> lookupManager(SC_HANDLE handle, DWORD rights) {
    return lookupAs<ManagerObject>(handle, rights);
}

std::shared_ptr<ServiceObject> lookupService(SC_HANDLE handle, DWORD rights) {
    return lookupAs<ServiceObject>(handle, rights);
}

}  // namespace win::svc
