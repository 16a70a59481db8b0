// The discovery-protocol driver nbr: driver-wide context, adapter context, work entries and the routines the
// driver's files share.
#pragma once

#include <atomic>

#include "nbr_ioctl.h"
#include "win/ndis.h"

// ---- Pool tags (memory order "suBN" ...) ---------------------------------------------------------
constexpr ULONG NbrTag(const char (&text)[5]) {
    return ULONG(UCHAR(text[0])) | ULONG(UCHAR(text[1])) << 8 | ULONG(UCHAR(text[2])) << 16 |
           ULONG(UCHAR(text[3])) << 24;
}
constexpr ULONG TAG_JOINED_PATH = NbrTag("suBN");
constexpr ULONG TAG_REGISTRY_TEXT = NbrTag("srBN");
constexpr ULONG TAG_DEVICE_ID = NbrTag("nhBN");
constexpr ULONG TAG_EVENT_KEY = NbrTag("brBN");
constexpr ULONG TAG_EVENT_FILE = NbrTag("bmBN");
constexpr ULONG TAG_SHORT_NAME = NbrTag("ndBN");
constexpr ULONG TAG_KERNEL_NAME = NbrTag("nkBN");
constexpr ULONG TAG_LINK_NAME = NbrTag("nuBN");  // also each adapter's Platform and Version copies
constexpr ULONG TAG_SEND_BUFFER = NbrTag("bpBN");
constexpr ULONG TAG_PLATFORM = NbrTag("spBN");
constexpr ULONG TAG_ENTITY_LIST = NbrTag("ieBN");
constexpr ULONG TAG_ADDRESS_TABLE = NbrTag("aiBN");
constexpr ULONG TAG_WORK_ENTRY = NbrTag("ewBN");

// ---- Debug classes ----------------------------------------------------------------------------------
constexpr ULONG DBG_FAILURE = 0x1;
constexpr ULONG DBG_CALLS = 0x4;
constexpr ULONG DBG_SKIPPED_START = 0x100;
constexpr ULONG DBG_RECEIVE = 0x1000;
constexpr ULONG DBG_WORK = 0x2000;
constexpr ULONG DBG_PNP = 0x10000;
constexpr ULONG DBG_STATUS = 0x20000;
constexpr ULONG DBG_EVENT_LOG = 0x40000;

BOOLEAN IsDebugLevelSet(ULONG mask);
// One debug line "NBR:<routine>():: <text>" when every bit of the class is set in DebugLevel; a helper traces
// under the name of the driver routine it serves (NBR_TRACE_IN).
#define NBR_TRACE_IN(routine, mask, ...)              \
    do {                                              \
        if (IsDebugLevelSet(mask)) {                  \
            DbgPrint("%s:%s():: ", "NBR", (routine)); \
            DbgPrint(__VA_ARGS__);                    \
        }                                             \
    } while (0)
#define NBR_TRACE(mask, ...) NBR_TRACE_IN(__func__, mask, __VA_ARGS__)

// ---- Parameters -------------------------------------------------------------------------------------
constexpr ULONG RUN_MODE_SEND = 1;
constexpr ULONG RUN_MODE_RECEIVE = 2;
constexpr ULONG NBR_DRIVER_VERSION = 0x01000000;
// An interval whose period in milliseconds does not fit the timer's 32-bit period is refused.
constexpr ULONG NBR_MAX_INTERVAL = 2147483;
// The hold time goes out as a one-byte time to live: a longer one is taken as the longest.
constexpr ULONG NBR_MAX_HOLD_TIME = 255;
constexpr UINT NBR_READ_DESCRIPTORS = 20;
constexpr UINT NBR_SEND_DESCRIPTORS = 2;  // sends never wait behind queued reads

// A counter with a notification event that is signalled while the counter is 0.
struct NbrRefCount {
    KSPIN_LOCK Lock;
    KEVENT Event;
    LONG Count;
};
void InitializeRefCount(NbrRefCount* gate);
void IncrementRefCount(NbrRefCount* gate);
void DecrementRefCount(NbrRefCount* gate);

struct NbrDriverExtension {
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT ControlDevice;
    NDIS_HANDLE ProtocolHandle;
    ULONG AdapterCount;
    LIST_ENTRY AdapterList;
    KSPIN_LOCK GlobalLock;
    HANDLE WorkerHandle;
    PKTHREAD WorkerThread;
    LIST_ENTRY WorkQueue;
    KSPIN_LOCK WorkLock;
    KEVENT WorkEvent;
    KEVENT TerminateEvent;
    ULONG DriverVersion;
    ULONG Capabilities;
    std::atomic<ULONG> DebugLevel;
    ULONG RunMode;
    char* DeviceId;  // guarded by TextLock with every adapter's platform text
    char* Platform;
    char* Version;
    ULONG TransmitFrequency;
    ULONG HoldTime;
    ULONG EventLog;
    NbrRefCount BindGate;
    KSPIN_LOCK TextLock;
};
extern NbrDriverExtension* g_NbrExtension;

struct NbrAdapterContext {
    LIST_ENTRY Link;
    PDEVICE_OBJECT Device;
    std::atomic<PFILE_OBJECT> Reader;
    std::atomic<ULONG> Enabled;
    ULONG AdapterNumber;
    std::atomic<ULONG> TransmitFrequency;
    std::atomic<ULONG> HoldTime;
    char* Platform;  // guarded by the driver's TextLock
    char* Version;
    std::atomic<ULONG> Capabilities;
    UNICODE_STRING ShortName;
    UNICODE_STRING LinkName;
    UNICODE_STRING KernelName;
    NDIS_EVENT OpenEvent;
    NDIS_STATUS OpenStatus;
    NDIS_STATUS OpenErrorStatus;
    NDIS_EVENT CloseEvent;
    NDIS_STATUS CloseStatus;
    NDIS_HANDLE ReadPacketPool;
    NDIS_HANDLE SendPacketPool;
    NDIS_HANDLE BufferPool;
    KSPIN_LOCK StateLock;  // Enabled's changes with the timer and the sends that go with them
    KSPIN_LOCK ReadLock;
    LIST_ENTRY ReadQueue;
    UCHAR* SendBuffer;
    KEVENT SendIdle;  // notification: clear while a send of the send buffer is pending in NDIS
    std::atomic<UCHAR> Resetting;
    std::atomic<UCHAR> Disconnected;
    std::atomic<UCHAR> Open;
    KDPC TimerDpc;
    KTIMER Timer;
    NDIS_HANDLE BindingHandle;
    NDIS_MEDIUM Medium;
    UCHAR PermanentAddress[6];
    UCHAR MulticastAddress[6];
    ULONG PacketFilter;
    ULONG Mtu;
    ULONG MacOptions;
    std::atomic<ULONG> IpAddress;
    std::atomic<ULONG> IpMask;
    NbrRefCount PendingWork;
    std::atomic<ULONG> Statistics[7];  // NbrAdapterStatistics order
};

enum NbrStatistic {
    STAT_SENT = 0,
    STAT_RECEIVED = 1,
    STAT_CONNECTS = 3,
    STAT_DISCONNECTS = 4,
    STAT_STARTS = 5,
    STAT_STOPS = 6
};

constexpr ULONG NBR_PACKET_SEND = 1;
constexpr ULONG NBR_PACKET_READ = 3;
struct NbrPacketExtension {
    LIST_ENTRY Link;
    ULONG Kind;
    PNDIS_PACKET Packet;
    PVOID Request;  // the read IRP (kind 3) or the frame's MDL (kind 1)
};

using NbrWorkRoutine = void (*)(NbrAdapterContext* adapter, ULONG context);
struct NbrWorkEntry {
    LIST_ENTRY Link;
    NbrWorkRoutine Routine;
    NbrAdapterContext* Adapter;
    ULONG Context;
};

inline BOOLEAN AdapterReady(const NbrAdapterContext* adapter) {
    return adapter->Open && !adapter->Resetting && !adapter->Disconnected;
}

// ---- Start, stop, parameters, registry, event log ---------------------------------------------------
NTSTATUS GetRegSettings(NbrDriverExtension* extension, PUNICODE_STRING registryPath);
NTSTATUS IpGetHostAndDomainName(char** deviceId);
BOOLEAN CreateEventLog(PCWSTR sourceName, PCWSTR fileBaseName);
BOOLEAN WriteEventLog(NTSTATUS messageId, const void* dumpData, UCHAR dumpSize, UNICODE_STRING strings[], USHORT count);
void WriteAllocationFailure(const char* routine);  // its failure traced under routine
NTSTATUS RtlConcatUnicodeString(PUNICODE_STRING out, PCUNICODE_STRING a, PCUNICODE_STRING b);
NTSTATUS RegistryOpen(PUNICODE_STRING path, HANDLE* key);  // created when missing
void RegistryClose(HANDLE key);
BOOLEAN RegistryHasValue(HANDLE key, PCWSTR name);
NTSTATUS RegistryReadDword(HANDLE key, PCWSTR name, ULONG* value);
NTSTATUS RegistryReadString(HANDLE key, PCWSTR name, PWSTR* text, ULONG requiredType);
NTSTATUS RegistryWrite(HANDLE key, PCWSTR name, ULONG type, PVOID data, ULONG size);
NTSTATUS SetNbrParamValue(PCWSTR name, ULONG type, PVOID data, ULONG size);
char* NbrDuplicateText(const char* text, POOL_TYPE pool, ULONG tag);

// ---- Devices and I/O control ------------------------------------------------------------------------
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchRead(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchIoControl(PDEVICE_OBJECT device, PIRP irp);
void CancelRoutine(PDEVICE_OBJECT device, PIRP irp);
// Takes the oldest read that no cancel owns, its cancel routine cleared; NULL when none is queued.
PIRP NbrTakeRead(NbrAdapterContext* adapter);
// Puts a read (new, or taken and not filled) at the tail, cancellable; completes it as cancelled when a cancel
// came first.
void NbrQueueRead(NbrAdapterContext* adapter, PIRP irp);
void NbrCompleteRead(NbrAdapterContext* adapter, PIRP irp, NTSTATUS status, ULONG_PTR information);

// ---- Adapters ---------------------------------------------------------------------------------------
NbrAdapterContext* AdapterOf(PDEVICE_OBJECT device);  // NULL for the control device
NTSTATUS NbrCreateDevice(PNDIS_STRING adapterName, PDEVICE_OBJECT* device, BOOLEAN* isNew);
void NbrDeleteDevice(PDEVICE_OBJECT device);
void ProtocolBindAdapter(PNDIS_STATUS status, NDIS_HANDLE bindContext, PNDIS_STRING deviceName, PVOID, PVOID);
void ProtocolUnbindAdapter(PNDIS_STATUS status, NDIS_HANDLE protocolBindingContext, NDIS_HANDLE unbindContext);
void ProtocolOpenAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status, NDIS_STATUS openErrorStatus);
void ProtocolCloseAdapterComplete(NDIS_HANDLE context, NDIS_STATUS status);
void ProtocolRequestComplete(NDIS_HANDLE context, PNDIS_REQUEST request, NDIS_STATUS status);
void ProtocolStatus(NDIS_HANDLE context, NDIS_STATUS status, PVOID buffer, UINT size);
void ProtocolStatusComplete(NDIS_HANDLE context);
NDIS_STATUS ProtocolPnPEvent(NDIS_HANDLE context, PNET_PNP_EVENT event);
NDIS_STATUS ProtocolReceive(NDIS_HANDLE context, NDIS_HANDLE macContext, PVOID header, UINT headerSize, PVOID lookahead,
                            UINT lookaheadSize, UINT packetSize);
void ProtocolReceiveComplete(NDIS_HANDLE context);
INT ProtocolReceivePacket(NDIS_HANDLE context, PNDIS_PACKET packet);
BOOLEAN CopyFromPacket(PNDIS_PACKET packet, UINT offset, UCHAR* destination, UINT length);

// ---- Frame, periodic send and worker ------------------------------------------------------------------
NTSTATUS NbrBuildBuffer(NbrAdapterContext* adapter, UCHAR* buffer, ULONG bufferSize, BOOLEAN final, ULONG* frameSize);
NTSTATUS StartInterface(NbrAdapterContext* adapter);
NTSTATUS StopInterface(NbrAdapterContext* adapter);
void RearmInterface(NbrAdapterContext* adapter);
void NbrDriverTimerDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
BOOLEAN NbrDriverSendQueue(NbrAdapterContext* adapter, NbrWorkRoutine routine, ULONG context);
void NbrDiscardQueuedWork(NbrAdapterContext* adapter);
void WorkerThreadFunction(PVOID context);
void NbrDriverSendPacket(NbrAdapterContext* adapter, ULONG final);
void ProtocolSendComplete(NDIS_HANDLE context, PNDIS_PACKET packet, NDIS_STATUS status);
BOOLEAN IpGetAddressAndMask(const UCHAR* permanentAddress, ULONG* address, ULONG* mask);
