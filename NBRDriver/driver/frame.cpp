// The discovery frame of one adapter.
#include "frame_format.h"
#include "nbr.h"

NTSTATUS NbrBuildBuffer(NbrAdapterContext* adapter, UCHAR* buffer, ULONG bufferSize, BOOLEAN final, ULONG* frameSize) {
    NbrDriverExtension* extension = g_NbrExtension;
    nbr::FrameSource source{};
    source.destination = adapter->MulticastAddress;
    source.source = adapter->PermanentAddress;
    source.holdTime = adapter->HoldTime;
    source.final = final;
    source.ipAddress = adapter->IpAddress;
    source.adapterNumber = adapter->AdapterNumber;
    source.capabilities = adapter->Capabilities;
    size_t size = 0;
    // The texts are read under the lock that their replacements take, so none is freed during the build.
    KIRQL irql;
    KeAcquireSpinLock(&extension->GlobalLock, &irql);
    source.adapterCount = extension->AdapterCount;
    KeReleaseSpinLock(&extension->GlobalLock, irql);
    KeAcquireSpinLock(&extension->TextLock, &irql);
    source.deviceId = extension->DeviceId;
    source.version = adapter->Version;
    source.platform = adapter->Platform;
    const bool built = nbr::BuildFrame(source, buffer, bufferSize, &size);
    KeReleaseSpinLock(&extension->TextLock, irql);
    if (!built) return STATUS_BUFFER_TOO_SMALL;
    *frameSize = ULONG(size);
    return STATUS_SUCCESS;
}
