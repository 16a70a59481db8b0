// The I/O manager's own view of devices, file objects and IRPs.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "executive.h"

namespace win::kernel {

// ---- Devices and the object namespace ----------------------------------------------------------
// A device found by its kernel name ("\Device\X") or, for user mode, by its link name ("\DosDevices\X").
// Fails with STATUS_OBJECT_NAME_NOT_FOUND for an unknown, initializing or deleted device.
NTSTATUS findDevice(const std::u16string& kernelName, PDEVICE_OBJECT& device);
NTSTATUS findDeviceByLink(const std::u16string& linkName, PDEVICE_OBJECT& device);
// Open file objects keep a deleted device's memory until the last one is closed.
void deviceOpened(PDEVICE_OBJECT device);
void deviceClosed(PDEVICE_OBJECT device);
// Clears DO_DEVICE_INITIALIZING on the driver's devices (after DriverEntry).
void finishDeviceInitialization(PDRIVER_OBJECT driver);
// Device names and links a driver still holds (for the report at unload).
std::vector<std::u16string> remainingDeviceNames(PDRIVER_OBJECT driver);
std::vector<std::u16string> remainingLinks();

// ---- File objects ------------------------------------------------------------------------------
// Opens a device: a file object and IRP_MJ_CREATE, waited for. The caller holds one handle on success.
NTSTATUS openFileObject(PDEVICE_OBJECT device, ACCESS_MASK access, PFILE_OBJECT& file);
// The handle goes: IRP_MJ_CLEANUP (waited for), then one reference less.
void closeFileHandle(PFILE_OBJECT file);
void referenceFileObject(PFILE_OBJECT file);
// The last reference sends IRP_MJ_CLOSE (waited for) and frees the file object.
void dereferenceFileObject(PFILE_OBJECT file);

// ---- IRPs --------------------------------------------------------------------------------------
// What the requester learns when its IRP completes: runs on the completing thread, must not block.
struct IrpResult {
    NTSTATUS status;
    ULONG_PTR information;
    const BYTE* data;  // output bytes (read and device control), at most the output length
    size_t size;
    bool pendingReturned;  // the driver marked the IRP pending (IoMarkIrpPending) before it completed it
};
using IrpCompletion = std::function<void(const IrpResult& result)>;

// A request from a file object's user: the IRP with its buffers, ready for dispatchIrp.
struct ClientRequest {
    UCHAR majorFunction;
    ULONG ioControlCode = 0;
    std::vector<BYTE> input;  // write data or device control input
    ULONG outputLength = 0;   // read length or device control output length
};
PIRP buildUserIrp(PFILE_OBJECT file, const ClientRequest& request, IrpCompletion completion);
// Calls the device's dispatch routine for an IRP of buildUserIrp (at PASSIVE_LEVEL); its status.
NTSTATUS dispatchIrp(PIRP irp);
// Counted references to an IRP of buildUserIrp (one is the completion's own): the memory lives while any is held.
void referenceIrp(PIRP irp);
void dereferenceIrp(PIRP irp);

// Sends an IRP built here to the file's device and waits for its completion.
NTSTATUS callAndWait(PFILE_OBJECT file, UCHAR majorFunction);

}  // namespace win::kernel
