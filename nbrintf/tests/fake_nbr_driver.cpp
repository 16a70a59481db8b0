#include "fake_nbr_driver.h"

#include <cstring>

#include "testsupport/pending_reads.h"
#include "win/kernel.h"

namespace {

constexpr ULONG kTag = 'N' | ('b' << 8) | ('r' << 16) | ('T' << 24);
constexpr ULONG kTextBytes = 2048;

struct DriverState {
    PDEVICE_OBJECT control;
    PDEVICE_OBJECT adapter;
    testsupport::PendingReads reads;
    ULONG enabled, interval, holdTime, sent;
    char names[kTextBytes];
    char deviceId[kTextBytes];
};

DriverState* state = nullptr;
UNICODE_STRING controlName = RTL_CONSTANT_STRING(u"\\Device\\NBR");
UNICODE_STRING controlLink = RTL_CONSTANT_STRING(u"\\DosDevices\\NBR");
UNICODE_STRING adapterName = RTL_CONSTANT_STRING(u"\\Device\\NBR_test0");
UNICODE_STRING adapterLink = RTL_CONSTANT_STRING(u"\\DosDevices\\NBR_test0");

NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS dispatchCreateClose(PDEVICE_OBJECT, PIRP irp) { return complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS dispatchRead(PDEVICE_OBJECT device, PIRP irp) {
    if (device != state->adapter) return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return state->reads.queue(irp);
}

// Copies a NUL-terminated text out when the output holds it with its NUL.
NTSTATUS textOut(PIRP irp, const char* text, ULONG out) {
    ULONG length = static_cast<ULONG>(strlen(text)) + 1;
    if (out < length) return complete(irp, STATUS_INVALID_USER_BUFFER, 0);
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, text, length);
    return complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS dispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
    bool adapter = device == state->adapter;
    auto ulongOut = [&](ULONG value) {
        if (out < sizeof(ULONG)) return complete(irp, STATUS_INVALID_USER_BUFFER, 0);
        RtlCopyMemory(buffer, &value, sizeof value);
        return complete(irp, STATUS_SUCCESS, sizeof(ULONG));
    };
    auto setValue = [&](ULONG& field) {
        if (in < sizeof(ULONG)) return complete(irp, STATUS_INVALID_USER_BUFFER, 0);
        ULONG value;
        RtlCopyMemory(&value, buffer, sizeof value);
        if (value == 0) return complete(irp, STATUS_UNSUCCESSFUL, 0);
        field = value;
        return complete(irp, STATUS_SUCCESS, 0);
    };
    auto textIn = [&](char* field) {
        ULONG n = in < kTextBytes - 1 ? in : kTextBytes - 1;
        RtlCopyMemory(field, buffer, n);
        field[n] = '\0';
        return complete(irp, STATUS_SUCCESS, 0);
    };
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_NBR_START: state->enabled = 1; ++state->sent; return complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_NBR_STOP: state->enabled = 0; ++state->sent; return complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_NBR_SET_TRANSMIT_FREQUENCY: return setValue(state->interval);
    case IOCTL_NBR_SET_HOLD_TIME: return setValue(state->holdTime);
    case IOCTL_NBR_GET_PACKETS_SENT: return ulongOut(state->sent);
    case IOCTL_NBR_GET_DEVICE_ID: return textOut(irp, state->deviceId, out);
    case IOCTL_FAKE_SET_NAMES: return textIn(state->names);
    case IOCTL_FAKE_SET_DEVICE_ID: return textIn(state->deviceId);
    default: break;
    }
    if (!adapter) {
        if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_NBR_GET_DEVICE_NAMES)
            return textOut(irp, state->names, out);
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_NBR_IS_ENABLED: return ulongOut(state->enabled);
    case IOCTL_NBR_GET_TRANSMIT_FREQUENCY: return ulongOut(state->interval);
    case IOCTL_NBR_GET_HOLD_TIME: return ulongOut(state->holdTime);
    case IOCTL_NBR_GET_IP_ADDRESS: return ulongOut(kFakeAdapterAddress);
    case IOCTL_NBR_GET_MAC_ADDRESS:
        if (out < 6) return complete(irp, STATUS_INVALID_USER_BUFFER, 0);
        for (int i = 0; i < 6; ++i) buffer[i] = kFakeAdapterMac[i];
        return complete(irp, STATUS_SUCCESS, 6);
    case IOCTL_FAKE_PENDING_READS: return ulongOut(state->reads.count());
    case IOCTL_FAKE_DELIVER:
        return complete(irp, state->reads.deliver(buffer, in) ? STATUS_SUCCESS : STATUS_NOT_FOUND, 0);
    default: return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS makeDevice(PDRIVER_OBJECT driver, PUNICODE_STRING name, PUNICODE_STRING link, PDEVICE_OBJECT* device) {
    NTSTATUS status = IoCreateDevice(driver, 0, name, FILE_DEVICE_UNKNOWN, 0, FALSE, device);
    if (!NT_SUCCESS(status)) return status;
    (*device)->Flags |= DO_BUFFERED_IO;
    return IoCreateSymbolicLink(link, name);
}

void unload(PDRIVER_OBJECT) {
    IoDeleteSymbolicLink(&adapterLink);
    IoDeleteSymbolicLink(&controlLink);
    IoDeleteDevice(state->adapter);
    IoDeleteDevice(state->control);
    ExFreePoolWithTag(state, kTag);
    state = nullptr;
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    state = static_cast<DriverState*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DriverState), kTag));
    if (!state) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(state, sizeof *state);
    state->reads.initialize();
    state->enabled = 1;
    state->interval = 60;
    state->holdTime = 180;
    RtlCopyMemory(state->names, "NBR_test0 ", 11);
    RtlCopyMemory(state->deviceId, "quenta.example", 15);
    NTSTATUS status = makeDevice(driver, &controlName, &controlLink, &state->control);
    if (NT_SUCCESS(status)) status = makeDevice(driver, &adapterName, &adapterLink, &state->adapter);
    if (!NT_SUCCESS(status)) return status;
    driver->MajorFunction[IRP_MJ_CREATE] = dispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatchCreateClose;
    driver->MajorFunction[IRP_MJ_READ] = dispatchRead;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
    driver->DriverUnload = unload;
    return STATUS_SUCCESS;
}
