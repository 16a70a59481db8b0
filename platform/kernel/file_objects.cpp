// File objects: an open of a device, its cleanup when the handle goes and its close with the last reference.
#include <future>

#include "io_manager.h"

namespace win::kernel {
namespace {

struct FileRecord {
    FILE_OBJECT file{};  // first: a PFILE_OBJECT is a FileRecord*
    std::atomic<LONG> references{1};
};

FileRecord* recordOf(PFILE_OBJECT file) { return reinterpret_cast<FileRecord*>(file); }

}  // namespace

NTSTATUS callAndWait(PFILE_OBJECT file, UCHAR majorFunction) {
    std::promise<NTSTATUS> done;
    auto result = done.get_future();
    PIRP irp = buildUserIrp(file, ClientRequest{majorFunction, 0, {}, 0}, [&done](const IrpResult& r) { done.set_value(r.status); });
    irp->RequestorMode = KernelMode;
    dispatchIrp(irp);
    return result.get();
}

NTSTATUS openFileObject(PDEVICE_OBJECT device, ACCESS_MASK access, PFILE_OBJECT& file) {
    auto record = new FileRecord;
    file = &record->file;
    file->Type = 5;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    file->ReadAccess = (access & (GENERIC_READ | FILE_READ_DATA)) != 0;
    file->WriteAccess = (access & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0;
    deviceOpened(device);
    NTSTATUS status = callAndWait(file, IRP_MJ_CREATE);
    if (!NT_SUCCESS(status)) {
        deviceClosed(device);
        delete record;
        file = nullptr;
    }
    return status;
}

void closeFileHandle(PFILE_OBJECT file) {
    callAndWait(file, IRP_MJ_CLEANUP);
    dereferenceFileObject(file);
}

void referenceFileObject(PFILE_OBJECT file) { ++recordOf(file)->references; }

void dereferenceFileObject(PFILE_OBJECT file) {
    if (--recordOf(file)->references > 0) return;
    PDEVICE_OBJECT device = file->DeviceObject;
    callAndWait(file, IRP_MJ_CLOSE);
    delete recordOf(file);
    deviceClosed(device);
}

}  // namespace win::kernel

using namespace win::kernel;

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG) {
    if (!attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    std::u16string name(attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(WCHAR));
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = findDevice(name, device);
    if (!NT_SUCCESS(status)) status = findDeviceByLink(name, device);
    PFILE_OBJECT file = nullptr;
    if (NT_SUCCESS(status)) status = openFileObject(device, desiredAccess, file);
    if (ioStatusBlock) {
        ioStatusBlock->Status = status;
        ioStatusBlock->Information = NT_SUCCESS(status) ? 1 : 0;  // FILE_OPENED
    }
    if (NT_SUCCESS(status)) *fileHandle = insertKernelHandle(FileHandleObject{file});
    return status;
}

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, objectName, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK status{};
    NTSTATUS result = ZwCreateFile(&handle, desiredAccess, &attributes, &status, nullptr, 0, 0, FILE_OPEN, 0, nullptr, 0);
    if (!NT_SUCCESS(result)) return result;
    PVOID object = nullptr;
    ObReferenceObjectByHandle(handle, desiredAccess, *IoFileObjectType, KernelMode, &object, nullptr);
    ZwClose(handle);
    *fileObject = static_cast<PFILE_OBJECT>(object);
    *deviceObject = (*fileObject)->DeviceObject;
    return STATUS_SUCCESS;
}
