// Kernel handles and object references (thread objects and file objects).
#include <map>

#include "executive.h"
#include "io_manager.h"

namespace win::kernel {
namespace {
struct HandleTable {
    std::mutex lock;
    std::map<HANDLE, HandleObject> objects;
    ULONG_PTR next = 0;
};
HandleTable& handles() {
    static HandleTable table;
    return table;
}
}  // namespace

HANDLE insertKernelHandle(HandleObject object) {
    HandleTable& table = handles();
    std::lock_guard lock(table.lock);
    table.next += 4;
    auto handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0xFFFFFFFF80000000ULL) | table.next);
    table.objects.emplace(handle, std::move(object));
    return handle;
}

std::optional<HandleObject> lookupKernelHandle(HANDLE handle) {
    HandleTable& table = handles();
    std::lock_guard lock(table.lock);
    auto it = table.objects.find(handle);
    if (it == table.objects.end()) return std::nullopt;
    return it->second;
}

std::optional<HandleObject> removeKernelHandle(HANDLE handle) {
    HandleTable& table = handles();
    std::lock_guard lock(table.lock);
    auto it = table.objects.find(handle);
    if (it == table.objects.end()) return std::nullopt;
    HandleObject object = std::move(it->second);
    table.objects.erase(it);
    return object;
}

}  // namespace win::kernel

using namespace win::kernel;

namespace {
OBJECT_TYPE* threadTypeTag = reinterpret_cast<OBJECT_TYPE*>(1);
OBJECT_TYPE* fileTypeTag = reinterpret_cast<OBJECT_TYPE*>(2);
}  // namespace
POBJECT_TYPE* PsThreadType = &threadTypeTag;
POBJECT_TYPE* IoFileObjectType = &fileTypeTag;

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE objectType, KPROCESSOR_MODE,
                                   PVOID* object, PVOID) {
    auto entry = lookupKernelHandle(handle);
    if (!entry) return STATUS_INVALID_HANDLE;
    if (auto thread = std::get_if<PKTHREAD>(&*entry)) {
        if (objectType && objectType != *PsThreadType) return STATUS_OBJECT_TYPE_MISMATCH;
        referenceThread(*thread);
        *object = *thread;
        return STATUS_SUCCESS;
    }
    if (auto file = std::get_if<FileHandleObject>(&*entry)) {
        if (objectType && objectType != *IoFileObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
        referenceFileObject(file->file);
        *object = file->file;
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_TYPE_MISMATCH;
}

void ObReferenceObject(PVOID object) {
    if (isThreadObject(object)) referenceThread(static_cast<PKTHREAD>(object));
    else referenceFileObject(static_cast<PFILE_OBJECT>(object));
}

void ObDereferenceObject(PVOID object) {
    if (isThreadObject(object)) dereferenceThread(static_cast<PKTHREAD>(object));
    else dereferenceFileObject(static_cast<PFILE_OBJECT>(object));
}

NTSTATUS ZwClose(HANDLE handle) {
    auto entry = removeKernelHandle(handle);
    if (!entry) return STATUS_INVALID_HANDLE;
    if (auto key = std::get_if<HKEY>(&*entry)) RegCloseKey(*key);
    else if (auto thread = std::get_if<PKTHREAD>(&*entry)) dereferenceThread(*thread);
    else closeFileHandle(std::get<FileHandleObject>(*entry).file);
    return STATUS_SUCCESS;
}
