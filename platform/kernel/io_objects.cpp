// Driver objects with their extensions, device objects and symbolic links.
#include <cstdlib>
#include <map>

#include "io_manager.h"
#include "win/text.h"

namespace win::kernel {
namespace {

constexpr ULONG kExtensionTag = 'D' | ('e' << 8) | ('x' << 16) | ('t' << 24);

struct DriverRecord {
    DRIVER_OBJECT driver{};
    DRIVER_EXTENSION extension{};
    std::u16string name;  // "\Driver\<service>"
    std::u16string serviceName;
    std::map<PVOID, PVOID> extensions;  // client id -> pool block
    KSPIN_LOCK extensionLock = 0;
};

struct DeviceRecord {
    DEVICE_OBJECT device{};  // first: a PDEVICE_OBJECT is a DeviceRecord*
    std::u16string name;
    bool deleted = false;
    LONG openFiles = 0;
    void* extension = nullptr;
    size_t extensionSize = 0;
};

DriverRecord* recordOf(PDRIVER_OBJECT driver) { return reinterpret_cast<DriverRecord*>(driver); }
DeviceRecord* recordOf(PDEVICE_OBJECT device) { return reinterpret_cast<DeviceRecord*>(device); }

struct Namespace {
    std::mutex lock;
    std::map<std::u16string, DeviceRecord*> devices;  // by upper-case kernel name
    std::map<std::u16string, std::u16string> links;   // upper-case link name -> device name
};
Namespace& objectNamespace() {
    static Namespace names;
    return names;
}

std::u16string textOf(PCUNICODE_STRING string) {
    if (!string || !string->Buffer) return {};
    return std::u16string(string->Buffer, string->Length / sizeof(WCHAR));
}

// Link names in any of their spellings ("\DosDevices\X", "\??\X", "\GLOBAL??\X") as "\DOSDEVICES\X".
std::u16string linkKey(std::u16string_view name) {
    std::u16string upper = win::toUpper(name);
    for (std::u16string_view prefix : {u"\\??\\", u"\\GLOBAL??\\", u"\\DOSDEVICES\\"}) {
        if (upper.starts_with(prefix)) return u"\\DOSDEVICES\\" + upper.substr(prefix.size());
    }
    return upper;
}

void freeDevice(DeviceRecord* record) {
    std::free(record->extension);
    delete record;
}

NTSTATUS invalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

PDRIVER_OBJECT createDriverObject(const std::u16string& serviceName) {
    auto record = new DriverRecord;
    record->serviceName = serviceName;
    record->name = u"\\Driver\\" + serviceName;
    PDRIVER_OBJECT driver = &record->driver;
    driver->Type = 4;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = &record->extension;
    record->extension.DriverObject = driver;
    RtlInitUnicodeString(&record->extension.ServiceKeyName, record->serviceName.c_str());
    RtlInitUnicodeString(&driver->DriverName, record->name.c_str());
    for (auto& routine : driver->MajorFunction) routine = invalidDeviceRequest;
    return driver;
}

void deleteDriverObject(PDRIVER_OBJECT driver) {
    DriverRecord* record = recordOf(driver);
    for (auto& [id, block] : record->extensions) ExFreePoolWithTag(block, kExtensionTag);
    delete record;
}

void finishDeviceInitialization(PDRIVER_OBJECT driver) {
    std::lock_guard lock(objectNamespace().lock);
    for (PDEVICE_OBJECT device = driver->DeviceObject; device; device = device->NextDevice)
        device->Flags &= ~DO_DEVICE_INITIALIZING;
}

std::vector<std::u16string> remainingDeviceNames(PDRIVER_OBJECT driver) {
    std::lock_guard lock(objectNamespace().lock);
    std::vector<std::u16string> names;
    for (PDEVICE_OBJECT device = driver->DeviceObject; device; device = device->NextDevice)
        names.push_back(recordOf(device)->name);
    return names;
}

std::vector<std::u16string> remainingLinks() {
    std::lock_guard lock(objectNamespace().lock);
    std::vector<std::u16string> names;
    for (const auto& [link, target] : objectNamespace().links) names.push_back(link);
    return names;
}

NTSTATUS findDevice(const std::u16string& kernelName, PDEVICE_OBJECT& device) {
    Namespace& names = objectNamespace();
    std::lock_guard lock(names.lock);
    auto it = names.devices.find(win::toUpper(kernelName));
    if (it == names.devices.end() || it->second->deleted || (it->second->device.Flags & DO_DEVICE_INITIALIZING))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    device = &it->second->device;
    return STATUS_SUCCESS;
}

NTSTATUS findDeviceByLink(const std::u16string& linkName, PDEVICE_OBJECT& device) {
    std::u16string target;
    {
        Namespace& names = objectNamespace();
        std::lock_guard lock(names.lock);
        auto it = names.links.find(linkKey(linkName));
        if (it == names.links.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        target = it->second;
    }
    return findDevice(target, device);
}

// Open file objects keep a deleted device's memory until the last one is closed.
void deviceOpened(PDEVICE_OBJECT device) {
    std::lock_guard lock(objectNamespace().lock);
    ++recordOf(device)->openFiles;
    ++device->ReferenceCount;
}

void deviceClosed(PDEVICE_OBJECT device) {
    DeviceRecord* record = recordOf(device);
    {
        std::lock_guard lock(objectNamespace().lock);
        --device->ReferenceCount;
        if (--record->openFiles > 0 || !record->deleted) return;
    }
    freeDevice(record);
}

}  // namespace win::kernel

using namespace win::kernel;

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress,
                                         ULONG extensionSize, PVOID* extension) {
    DriverRecord* record = recordOf(driverObject);
    *extension = nullptr;
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, extensionSize, kExtensionTag);
    if (!block) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(block, extensionSize);
    KIRQL irql;
    KeAcquireSpinLock(&record->extensionLock, &irql);
    bool added = record->extensions.emplace(clientIdentificationAddress, block).second;
    KeReleaseSpinLock(&record->extensionLock, irql);
    if (!added) {
        ExFreePoolWithTag(block, kExtensionTag);
        return STATUS_OBJECT_NAME_COLLISION;
    }
    *extension = block;
    return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress) {
    DriverRecord* record = recordOf(driverObject);
    KIRQL irql;
    KeAcquireSpinLock(&record->extensionLock, &irql);
    auto it = record->extensions.find(clientIdentificationAddress);
    PVOID block = it == record->extensions.end() ? nullptr : it->second;
    KeReleaseSpinLock(&record->extensionLock, irql);
    return block;
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN, PDEVICE_OBJECT* deviceObject) {
    *deviceObject = nullptr;
    auto record = new DeviceRecord;
    record->name = textOf(deviceName);
    record->extension = std::calloc(1, deviceExtensionSize ? deviceExtensionSize : 1);
    record->extensionSize = deviceExtensionSize;
    if (!record->extension) {
        delete record;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PDEVICE_OBJECT device = &record->device;
    device->Type = 3;
    device->Size = sizeof(DEVICE_OBJECT);
    device->DriverObject = driverObject;
    device->Flags = DO_DEVICE_INITIALIZING;
    device->Characteristics = deviceCharacteristics;
    device->DeviceExtension = deviceExtensionSize ? record->extension : nullptr;
    device->DeviceType = deviceType;
    device->StackSize = 1;
    Namespace& names = objectNamespace();
    std::lock_guard lock(names.lock);
    if (!record->name.empty() && !names.devices.emplace(win::toUpper(record->name), record).second) {
        freeDevice(record);
        return STATUS_OBJECT_NAME_COLLISION;
    }
    device->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = device;
    *deviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
    DeviceRecord* record = recordOf(deviceObject);
    // The extension goes with the device: a timer or DPC left in it would expire into freed memory.
    if (timerOrDpcWithin(record->extension, record->extensionSize))
        bugCheck("IoDeleteDevice of a device whose extension holds an armed timer or a queued DPC");
    {
        Namespace& names = objectNamespace();
        std::lock_guard lock(names.lock);
        if (record->deleted) bugCheck("IoDeleteDevice of a deleted device");
        record->deleted = true;
        if (!record->name.empty()) names.devices.erase(win::toUpper(record->name));
        PDEVICE_OBJECT* link = &deviceObject->DriverObject->DeviceObject;
        while (*link && *link != deviceObject) link = &(*link)->NextDevice;
        if (*link) *link = deviceObject->NextDevice;
        if (record->openFiles > 0) return;
    }
    freeDevice(record);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName) {
    Namespace& names = objectNamespace();
    std::lock_guard lock(names.lock);
    if (!names.links.emplace(linkKey(textOf(symbolicLinkName)), textOf(deviceName)).second)
        return STATUS_OBJECT_NAME_COLLISION;
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName) {
    Namespace& names = objectNamespace();
    std::lock_guard lock(names.lock);
    return names.links.erase(linkKey(textOf(symbolicLinkName))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject) { return fileObject->DeviceObject; }
