// The I/O control codes of the control device and the adapter devices.
#include <cstring>

#include "frame_format.h"
#include "nbr.h"

namespace {

constexpr char kDispatch[] = "DispatchIoControl";  // the routine the helpers below trace under

struct Request {
    PIRP irp;
    ULONG code;
    PVOID buffer;
    ULONG inputLength;
    ULONG outputLength;
};

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS ReturnUlong(const Request& request, ULONG value) {
    if (request.outputLength < sizeof(ULONG)) return Finish(request.irp, STATUS_INVALID_USER_BUFFER, 0);
    std::memcpy(request.buffer, &value, sizeof value);
    return Finish(request.irp, STATUS_SUCCESS, sizeof value);
}

// The u32 input of a set code: a short input fails, 0 (or a value above maximum) is refused.
NTSTATUS InputValue(const Request& request, ULONG maximum, ULONG* value) {
    if (request.inputLength < sizeof(ULONG)) return STATUS_INVALID_USER_BUFFER;
    std::memcpy(value, request.buffer, sizeof(ULONG));
    return *value == 0 || *value > maximum ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

// Calls fn for every adapter in list order; adapters leave the list only at unload.
template <typename Fn>
void ForEachAdapter(Fn fn) {
    NbrDriverExtension* extension = g_NbrExtension;
    KIRQL irql;
    KeAcquireSpinLock(&extension->GlobalLock, &irql);
    PLIST_ENTRY entry = extension->AdapterList.Flink;
    while (entry != &extension->AdapterList) {
        KeReleaseSpinLock(&extension->GlobalLock, irql);
        fn(CONTAINING_RECORD(entry, NbrAdapterContext, Link));
        KeAcquireSpinLock(&extension->GlobalLock, &irql);
        entry = entry->Flink;
    }
    KeReleaseSpinLock(&extension->GlobalLock, irql);
}

void SetInterval(NbrAdapterContext* adapter, ULONG seconds) {
    adapter->TransmitFrequency = seconds;
    RearmInterface(adapter);
}

void SetHoldTime(NbrAdapterContext* adapter, ULONG seconds) { adapter->HoldTime = seconds; }

// A value above maximum is refused; one above ceiling is taken, and stored, as ceiling.
NTSTATUS SetParameter(const Request& request, NbrAdapterContext* only, PCWSTR name, ULONG maximum, ULONG ceiling,
                      void (*store)(NbrAdapterContext*, ULONG)) {
    ULONG value = 0;
    NTSTATUS status = InputValue(request, maximum, &value);
    if (!NT_SUCCESS(status)) return Finish(request.irp, status, 0);
    if (value > ceiling) value = ceiling;
    if (only)
        store(only, value);
    else
        ForEachAdapter([&](NbrAdapterContext* adapter) { store(adapter, value); });
    SetNbrParamValue(name, REG_DWORD, &value, sizeof value);
    return Finish(request.irp, STATUS_SUCCESS, 0);
}

NTSTATUS GetDeviceNames(const Request& request) {
    NbrDriverExtension* extension = g_NbrExtension;
    KeWaitForSingleObject(&extension->BindGate.Event, Executive, KernelMode, FALSE, nullptr);
    auto* out = static_cast<UCHAR*>(request.buffer);
    // Measured and copied under one hold of the lock, so a bind cannot grow the list in between.
    KIRQL irql;
    KeAcquireSpinLock(&extension->GlobalLock, &irql);
    size_t needed = 1;
    for (PLIST_ENTRY entry = extension->AdapterList.Flink; entry != &extension->AdapterList; entry = entry->Flink)
        needed += CONTAINING_RECORD(entry, NbrAdapterContext, Link)->ShortName.Length / sizeof(WCHAR) + 1;
    const bool fits = needed <= request.outputLength;
    if (fits) {
        size_t at = 0;
        for (PLIST_ENTRY entry = extension->AdapterList.Flink; entry != &extension->AdapterList; entry = entry->Flink) {
            const UNICODE_STRING& name = CONTAINING_RECORD(entry, NbrAdapterContext, Link)->ShortName;
            for (size_t i = 0; i < name.Length / sizeof(WCHAR); ++i) out[at++] = UCHAR(name.Buffer[i]);
            out[at++] = ' ';
        }
        out[at] = 0;
    }
    KeReleaseSpinLock(&extension->GlobalLock, irql);
    if (!fits) {
        NBR_TRACE_IN(kDispatch, DBG_FAILURE, "Output buffer size(%d) < (%d)\n", int(request.outputLength), int(needed));
        return Finish(request.irp, STATUS_INVALID_USER_BUFFER, 0);
    }
    return Finish(request.irp, STATUS_SUCCESS, needed);
}

NTSTATUS GetDeviceId(const Request& request) {
    NbrDriverExtension* extension = g_NbrExtension;
    if (!NT_SUCCESS(IpGetHostAndDomainName(&extension->DeviceId))) return Finish(request.irp, STATUS_UNSUCCESSFUL, 0);
    KIRQL irql;
    KeAcquireSpinLock(&extension->TextLock, &irql);
    const size_t size = std::strlen(extension->DeviceId) + 1;
    const bool fits = size <= request.outputLength;
    if (fits) std::memcpy(request.buffer, extension->DeviceId, size);
    KeReleaseSpinLock(&extension->TextLock, irql);
    return Finish(request.irp, fits ? STATUS_SUCCESS : STATUS_INVALID_USER_BUFFER, size);
}

NTSTATUS GetPlatform(const Request& request, NbrAdapterContext* adapter) {
    KIRQL irql;
    KeAcquireSpinLock(&g_NbrExtension->TextLock, &irql);
    const size_t size = std::strlen(adapter->Platform) + 1;
    const bool fits = size <= request.outputLength;
    if (fits) std::memcpy(request.buffer, adapter->Platform, size);
    KeReleaseSpinLock(&g_NbrExtension->TextLock, irql);
    return Finish(request.irp, fits ? STATUS_SUCCESS : STATUS_INVALID_USER_BUFFER, size);
}

NTSTATUS SetPlatform(const Request& request, NbrAdapterContext* adapter) {
    const auto* input = static_cast<const char*>(request.buffer);
    // A text longer than any frame could carry is refused with the other malformed inputs.
    if (request.inputLength == 0 || request.inputLength > nbr::kMaxFrameSize || input[request.inputLength - 1] != 0) {
        NBR_TRACE_IN(kDispatch, DBG_FAILURE, "Input buffer Not NULL Terminated\n");
        return Finish(request.irp, STATUS_INVALID_USER_BUFFER, 0);
    }
    char* text = NbrDuplicateText(input, NonPagedPool, TAG_PLATFORM);
    if (!text) {
        WriteAllocationFailure(kDispatch);
        return Finish(request.irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    KIRQL irql;
    KeAcquireSpinLock(&g_NbrExtension->TextLock, &irql);
    char* old = adapter->Platform;
    adapter->Platform = text;
    KeReleaseSpinLock(&g_NbrExtension->TextLock, irql);
    ExFreePool(old);
    return Finish(request.irp, STATUS_SUCCESS, 0);
}

NTSTATUS ControlDeviceCode(const Request& request) {
    NbrDriverExtension* extension = g_NbrExtension;
    switch (request.code) {
        case IOCTL_NBR_START:
            NBR_TRACE_IN(kDispatch, DBG_CALLS, "IOCTL_NBR_START\n");
            ForEachAdapter([](NbrAdapterContext* adapter) { StartInterface(adapter); });
            return Finish(request.irp, STATUS_SUCCESS, 0);
        case IOCTL_NBR_STOP:
            NBR_TRACE_IN(kDispatch, DBG_CALLS, "IOCTL_NBR_STOP\n");
            ForEachAdapter([](NbrAdapterContext* adapter) { StopInterface(adapter); });
            return Finish(request.irp, STATUS_SUCCESS, 0);
        case IOCTL_NBR_SET_TRANSMIT_FREQUENCY:
            return SetParameter(request, nullptr, u"TransmitFrequency", NBR_MAX_INTERVAL, NBR_MAX_INTERVAL,
                                SetInterval);
        case IOCTL_NBR_SET_HOLD_TIME:
            return SetParameter(request, nullptr, u"HoldTime", 0xFFFFFFFF, NBR_MAX_HOLD_TIME, SetHoldTime);
        case IOCTL_NBR_GET_PACKETS_SENT: {
            ULONG sum = 0;
            ForEachAdapter([&](NbrAdapterContext* adapter) { sum += adapter->Statistics[STAT_SENT]; });
            return ReturnUlong(request, sum);
        }
        case IOCTL_NBR_GET_DEVICE_NAMES: return GetDeviceNames(request);
        case IOCTL_NBR_GET_DRIVER_VERSION: return ReturnUlong(request, extension->DriverVersion);
        case IOCTL_NBR_GET_DEBUG_LEVEL: return ReturnUlong(request, extension->DebugLevel);
        case IOCTL_NBR_SET_DEBUG_LEVEL: {
            if (request.inputLength < sizeof(ULONG)) return Finish(request.irp, STATUS_INVALID_USER_BUFFER, 0);
            ULONG level;
            std::memcpy(&level, request.buffer, sizeof level);
            extension->DebugLevel = level;
            return Finish(request.irp, STATUS_SUCCESS, 0);
        }
        case IOCTL_NBR_GET_DEVICE_ID: return GetDeviceId(request);
        default:
            NBR_TRACE_IN(kDispatch, DBG_FAILURE, "Unknown IOCTL Code : Control Device\n");
            return Finish(request.irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS AdapterDeviceCode(const Request& request, NbrAdapterContext* adapter) {
    switch (request.code) {
        case IOCTL_NBR_START: StartInterface(adapter); return Finish(request.irp, STATUS_SUCCESS, 0);
        case IOCTL_NBR_STOP: StopInterface(adapter); return Finish(request.irp, STATUS_SUCCESS, 0);
        case IOCTL_NBR_IS_ENABLED: return ReturnUlong(request, adapter->Enabled);
        case IOCTL_NBR_GET_TRANSMIT_FREQUENCY: return ReturnUlong(request, adapter->TransmitFrequency);
        case IOCTL_NBR_SET_TRANSMIT_FREQUENCY:
            return SetParameter(request, adapter, u"TransmitFrequency", NBR_MAX_INTERVAL, NBR_MAX_INTERVAL,
                                SetInterval);
        case IOCTL_NBR_GET_HOLD_TIME: return ReturnUlong(request, adapter->HoldTime);
        case IOCTL_NBR_SET_HOLD_TIME:
            return SetParameter(request, adapter, u"HoldTime", 0xFFFFFFFF, NBR_MAX_HOLD_TIME, SetHoldTime);
        case IOCTL_NBR_GET_PACKETS_SENT: return ReturnUlong(request, adapter->Statistics[STAT_SENT]);
        case IOCTL_NBR_GET_MAC_ADDRESS:
            if (request.outputLength < sizeof adapter->PermanentAddress)
                return Finish(request.irp, STATUS_INVALID_USER_BUFFER, 0);
            std::memcpy(request.buffer, adapter->PermanentAddress, sizeof adapter->PermanentAddress);
            return Finish(request.irp, STATUS_SUCCESS, sizeof adapter->PermanentAddress);
        case IOCTL_NBR_GET_IP_ADDRESS: return ReturnUlong(request, adapter->IpAddress);
        case IOCTL_NBR_GET_INTERFACE_MTU: return ReturnUlong(request, adapter->Mtu);
        case IOCTL_NBR_GET_ADAPTER_STATISTICS: {
            if (request.outputLength < sizeof(NbrAdapterStatistics))
                return Finish(request.irp, STATUS_INVALID_USER_BUFFER, 0);
            ULONG values[7];
            for (int i = 0; i < 7; ++i) values[i] = i == 2 ? 0 : adapter->Statistics[i].load();
            std::memcpy(request.buffer, values, sizeof values);
            return Finish(request.irp, STATUS_SUCCESS, sizeof values);
        }
        case IOCTL_NBR_GET_PLATFORM_STRING: return GetPlatform(request, adapter);
        case IOCTL_NBR_SET_PLATFORM_STRING: return SetPlatform(request, adapter);
        case IOCTL_NBR_GET_CAPABILITIES: return ReturnUlong(request, adapter->Capabilities);
        case IOCTL_NBR_SET_CAPABILITIES: {
            ULONG value = 0;
            NTSTATUS status = InputValue(request, 0xFFFFFFFF, &value);
            if (NT_SUCCESS(status)) adapter->Capabilities = value;
            return Finish(request.irp, status, 0);
        }
        case IOCTL_NBR_GET_DEVICE_ID: return GetDeviceId(request);
        default:
            NBR_TRACE_IN(kDispatch, DBG_FAILURE, "Unknown IOCTL Code : Adapter Device\n");
            return Finish(request.irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

}  // namespace

NTSTATUS DispatchIoControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const Request request{irp, stack->Parameters.DeviceIoControl.IoControlCode, irp->AssociatedIrp.SystemBuffer,
                          stack->Parameters.DeviceIoControl.InputBufferLength,
                          stack->Parameters.DeviceIoControl.OutputBufferLength};
    NbrAdapterContext* adapter = AdapterOf(device);
    return adapter ? AdapterDeviceCode(request, adapter) : ControlDeviceCode(request);
}
