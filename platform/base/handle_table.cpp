#include <mutex>
#include <span>
#include <vector>
#include <unordered_map>

#include "win/base.h"

namespace win {
namespace {

// Handle values are multiples of 4 as on Windows, starting high enough that
// small integers and INVALID_HANDLE_VALUE are never valid handles.
class HandleTable {
public:
    HANDLE insert(std::shared_ptr<KernelObject> object) {
        std::lock_guard lock(mutex_);
        next_ += 4;
        objects_.emplace(next_, std::move(object));
        return reinterpret_cast<HANDLE>(next_);
    }
    std::shared_ptr<KernelObject> find(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        return it == objects_.end() ? nullptr : it->second;
    }
    // Under one lock; false at the first handle that names nothing.
    bool findAll(std::span<const HANDLE> handles, std::vector<std::shared_ptr<KernelObject>>& objects) {
        objects.clear();
        std::lock_guard lock(mutex_);
        for (HANDLE handle : handles) {
            auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
            if (it == objects_.end()) return false;
            objects.push_back(it->second);
        }
        return true;
    }
    std::shared_ptr<KernelObject> remove(HANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    std::mutex mutex_;
    uintptr_t next_ = 0x1000;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects_;
};

HandleTable& table() {
    static auto* instance = new HandleTable;  // outlives every static destructor that may close a handle
    return *instance;
}

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object) { return table().insert(std::move(object)); }

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
    auto object = table().find(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

bool lookupHandles(std::span<const HANDLE> handles, std::vector<std::shared_ptr<KernelObject>>& objects) {
    if (table().findAll(handles, objects)) return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

std::shared_ptr<KernelObject> removeHandle(HANDLE handle) {
    auto object = table().remove(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace win

BOOL CloseHandle(HANDLE handle) {
    // The object itself goes when its last reference does: a wait in progress keeps it alive.
    return win::removeHandle(handle) ? TRUE : FALSE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, LPHANDLE target, DWORD, BOOL, DWORD options) {
    auto object = (options & DUPLICATE_CLOSE_SOURCE) ? win::removeHandle(source) : win::lookupHandle(source);
    if (!object) return FALSE;
    if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *target = win::insertHandle(std::move(object));
    return TRUE;
}
