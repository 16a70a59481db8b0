// NDIS 5.0 for a protocol driver loaded by the driver host (see win/kernel.h).
//
// Every Ethernet interface of the host's network namespace is an adapter ("\Device\<ifname>"): adapters are
// offered to the protocol's bind handler once DriverEntry has returned and while the driver runs; an
// interface that goes away is unbound, a renamed one is unbound and bound again. Carrier changes arrive as
// NDIS_STATUS_MEDIA_CONNECT / MEDIA_DISCONNECT; right after an open the adapter's actual media state is
// indicated once when the link has no carrier. An open binding is an AF_PACKET socket on the interface:
// NdisSend sends the packet's bytes as one whole frame, and received frames that pass the binding's packet
// filter and multicast list reach ProtocolReceivePacket (or, switched, ProtocolReceive with a lookahead) on
// the binding's receive thread at DISPATCH_LEVEL; the protocol's own sends are never indicated back.
// Test switches (win::ndis) force every completion-handler path (PENDING open, close, request and send).
#pragma once

#include "win/kernel.h"

using NDIS_STATUS = NTSTATUS;
using PNDIS_STATUS = NDIS_STATUS*;
using NDIS_HANDLE = PVOID;
using PNDIS_HANDLE = NDIS_HANDLE*;
using NDIS_STRING = UNICODE_STRING;
using PNDIS_STRING = UNICODE_STRING*;
using NDIS_OID = ULONG;
using PNDIS_OID = NDIS_OID*;
using NDIS_BUFFER = MDL;
using PNDIS_BUFFER = MDL*;
using PUINT = UINT*;

#define ORVIK_NDIS_STATUS(name, value) constexpr NDIS_STATUS name = static_cast<NDIS_STATUS>(value##u)
ORVIK_NDIS_STATUS(NDIS_STATUS_SUCCESS, 0x00000000);
ORVIK_NDIS_STATUS(NDIS_STATUS_PENDING, 0x00000103);
ORVIK_NDIS_STATUS(NDIS_STATUS_NOT_ACCEPTED, 0x00010003);
ORVIK_NDIS_STATUS(NDIS_STATUS_RESET_START, 0x40010004);
ORVIK_NDIS_STATUS(NDIS_STATUS_RESET_END, 0x40010005);
ORVIK_NDIS_STATUS(NDIS_STATUS_MEDIA_CONNECT, 0x4001000B);
ORVIK_NDIS_STATUS(NDIS_STATUS_MEDIA_DISCONNECT, 0x4001000C);
ORVIK_NDIS_STATUS(NDIS_STATUS_FAILURE, 0xC0000001);
ORVIK_NDIS_STATUS(NDIS_STATUS_RESOURCES, 0xC000009A);
ORVIK_NDIS_STATUS(NDIS_STATUS_NOT_SUPPORTED, 0xC00000BB);
ORVIK_NDIS_STATUS(NDIS_STATUS_CLOSING, 0xC0010002);
ORVIK_NDIS_STATUS(NDIS_STATUS_BAD_VERSION, 0xC0010004);
ORVIK_NDIS_STATUS(NDIS_STATUS_BAD_CHARACTERISTICS, 0xC0010005);
ORVIK_NDIS_STATUS(NDIS_STATUS_ADAPTER_NOT_FOUND, 0xC0010006);
ORVIK_NDIS_STATUS(NDIS_STATUS_OPEN_FAILED, 0xC0010007);
ORVIK_NDIS_STATUS(NDIS_STATUS_INVALID_LENGTH, 0xC0010014);
ORVIK_NDIS_STATUS(NDIS_STATUS_INVALID_DATA, 0xC0010015);
ORVIK_NDIS_STATUS(NDIS_STATUS_BUFFER_TOO_SHORT, 0xC0010016);
ORVIK_NDIS_STATUS(NDIS_STATUS_INVALID_OID, 0xC0010017);
ORVIK_NDIS_STATUS(NDIS_STATUS_UNSUPPORTED_MEDIA, 0xC0010019);
ORVIK_NDIS_STATUS(NDIS_STATUS_MULTICAST_FULL, 0xC0010009);
#undef ORVIK_NDIS_STATUS

// ---- Media, OIDs, packet filter ------------------------------------------------------------------
enum NDIS_MEDIUM { NdisMedium802_3 = 0, NdisMedium802_5, NdisMediumFddi, NdisMediumWan };
using PNDIS_MEDIUM = NDIS_MEDIUM*;

constexpr NDIS_OID OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
constexpr NDIS_OID OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
constexpr NDIS_OID OID_GEN_MAXIMUM_TOTAL_SIZE = 0x00010111;
constexpr NDIS_OID OID_GEN_MAC_OPTIONS = 0x00010113;
constexpr NDIS_OID OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr NDIS_OID OID_802_3_PERMANENT_ADDRESS = 0x01010101;
constexpr NDIS_OID OID_802_3_CURRENT_ADDRESS = 0x01010102;
constexpr NDIS_OID OID_802_3_MULTICAST_LIST = 0x01010103;
constexpr NDIS_OID OID_802_3_MAXIMUM_LIST_SIZE = 0x01010104;

constexpr ULONG NDIS_PACKET_TYPE_DIRECTED = 0x00000001;
constexpr ULONG NDIS_PACKET_TYPE_MULTICAST = 0x00000002;
constexpr ULONG NDIS_PACKET_TYPE_ALL_MULTICAST = 0x00000004;
constexpr ULONG NDIS_PACKET_TYPE_BROADCAST = 0x00000008;
constexpr ULONG NDIS_PACKET_TYPE_PROMISCUOUS = 0x00000020;

constexpr ULONG NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA = 0x00000001;
constexpr ULONG NDIS_MAC_OPTION_TRANSFERS_NOT_PEND = 0x00000004;
constexpr ULONG NDIS_MAC_OPTION_NO_LOOPBACK = 0x00000008;

enum NDIS_REQUEST_TYPE { NdisRequestQueryInformation = 0, NdisRequestSetInformation = 1 };

struct NDIS_REQUEST {
    UCHAR MacReserved[4 * sizeof(PVOID)];
    NDIS_REQUEST_TYPE RequestType;
    union {
        struct {
            NDIS_OID Oid;
            PVOID InformationBuffer;
            UINT InformationBufferLength;
            UINT BytesWritten;
            UINT BytesNeeded;
        } QUERY_INFORMATION;
        struct {
            NDIS_OID Oid;
            PVOID InformationBuffer;
            UINT InformationBufferLength;
            UINT BytesRead;
            UINT BytesNeeded;
        } SET_INFORMATION;
    } DATA;
};
using PNDIS_REQUEST = NDIS_REQUEST*;

// ---- Packets and buffers -------------------------------------------------------------------------
struct NDIS_PACKET_PRIVATE {
    UINT PhysicalCount;
    UINT TotalLength;
    PNDIS_BUFFER Head;
    PNDIS_BUFFER Tail;
    NDIS_HANDLE Pool;
    UINT Count;
    ULONG Flags;
    BOOLEAN ValidCounts;
};

// Descriptors of a pool carry ProtocolReserved of the size given to NdisAllocatePacketPool.
struct NDIS_PACKET {
    NDIS_PACKET_PRIVATE Private;
    UCHAR MiniportReserved[2 * sizeof(PVOID)];
    UCHAR WrapperReserved[2 * sizeof(PVOID)];
    alignas(PVOID) UCHAR ProtocolReserved[1];
};
using PNDIS_PACKET = NDIS_PACKET*;

void NdisAllocatePacketPool(PNDIS_STATUS status, PNDIS_HANDLE poolHandle, UINT numberOfDescriptors,
                            UINT protocolReservedLength);
void NdisFreePacketPool(NDIS_HANDLE poolHandle);
// NDIS_STATUS_RESOURCES when every descriptor of the pool is out; the packet comes with an empty chain.
void NdisAllocatePacket(PNDIS_STATUS status, PNDIS_PACKET* packet, NDIS_HANDLE poolHandle);
void NdisFreePacket(PNDIS_PACKET packet);
void NdisReinitializePacket(PNDIS_PACKET packet);

void NdisAllocateBufferPool(PNDIS_STATUS status, PNDIS_HANDLE poolHandle, UINT numberOfDescriptors);
void NdisFreeBufferPool(NDIS_HANDLE poolHandle);
void NdisAllocateBuffer(PNDIS_STATUS status, PNDIS_BUFFER* buffer, NDIS_HANDLE poolHandle, PVOID virtualAddress,
                        UINT length);
void NdisFreeBuffer(PNDIS_BUFFER buffer);

void NdisChainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER buffer);
void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer);
void NdisUnchainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER* buffer);
void NdisQueryPacket(PNDIS_PACKET packet, PUINT physicalBufferCount, PUINT bufferCount, PNDIS_BUFFER* firstBuffer,
                     PUINT totalPacketLength);
void NdisGetNextBuffer(PNDIS_BUFFER currentBuffer, PNDIS_BUFFER* nextBuffer);
// A NULL virtual address when the buffer cannot be mapped (win::ndis::failNextBufferQueries).
void NdisQueryBufferSafe(PNDIS_BUFFER buffer, PVOID* virtualAddress, PUINT length, MM_PAGE_PRIORITY priority);
void NdisQueryBuffer(PNDIS_BUFFER buffer, PVOID* virtualAddress, PUINT length);

// ---- Events and spin locks -----------------------------------------------------------------------
struct NDIS_EVENT {
    KEVENT Event;
};
using PNDIS_EVENT = NDIS_EVENT*;
void NdisInitializeEvent(PNDIS_EVENT event);
void NdisSetEvent(PNDIS_EVENT event);
void NdisResetEvent(PNDIS_EVENT event);
BOOLEAN NdisWaitEvent(PNDIS_EVENT event, UINT milliseconds);  // 0 waits without end; FALSE on time-out

struct NDIS_SPIN_LOCK {
    KSPIN_LOCK SpinLock;
    KIRQL OldIrql;
};
using PNDIS_SPIN_LOCK = NDIS_SPIN_LOCK*;
void NdisAllocateSpinLock(PNDIS_SPIN_LOCK lock);
void NdisFreeSpinLock(PNDIS_SPIN_LOCK lock);
void NdisAcquireSpinLock(PNDIS_SPIN_LOCK lock);
void NdisReleaseSpinLock(PNDIS_SPIN_LOCK lock);
void NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK lock);
void NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK lock);

// ---- Plug and Play -------------------------------------------------------------------------------
enum NET_PNP_EVENT_CODE {
    NetEventSetPower = 0,
    NetEventQueryPower,
    NetEventQueryRemoveDevice,
    NetEventCancelRemoveDevice,
    NetEventReconfigure,
    NetEventBindList,
    NetEventBindsComplete,
    NetEventPnPCapabilities,
    NetEventMaximum
};
enum NET_DEVICE_POWER_STATE {
    NetDeviceStateUnspecified = 0,
    NetDeviceStateD0,
    NetDeviceStateD1,
    NetDeviceStateD2,
    NetDeviceStateD3
};
struct NET_PNP_EVENT {
    NET_PNP_EVENT_CODE NetEvent;
    PVOID Buffer;
    ULONG BufferLength;
    ULONG_PTR NdisReserved[4];
    ULONG_PTR TransportReserved[4];
    ULONG_PTR TdiReserved[4];
    ULONG_PTR TdiClientReserved[4];
};
using PNET_PNP_EVENT = NET_PNP_EVENT*;

// ---- Protocol registration -----------------------------------------------------------------------
using OPEN_ADAPTER_COMPLETE_HANDLER = void (*)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status,
                                               NDIS_STATUS openErrorStatus);
using CLOSE_ADAPTER_COMPLETE_HANDLER = void (*)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status);
using SEND_COMPLETE_HANDLER = void (*)(NDIS_HANDLE protocolBindingContext, PNDIS_PACKET packet, NDIS_STATUS status);
using TRANSFER_DATA_COMPLETE_HANDLER = void (*)(NDIS_HANDLE protocolBindingContext, PNDIS_PACKET packet,
                                                NDIS_STATUS status, UINT bytesTransferred);
using RESET_COMPLETE_HANDLER = void (*)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS status);
using REQUEST_COMPLETE_HANDLER = void (*)(NDIS_HANDLE protocolBindingContext, PNDIS_REQUEST request,
                                          NDIS_STATUS status);
using RECEIVE_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE protocolBindingContext, NDIS_HANDLE macReceiveContext,
                                        PVOID headerBuffer, UINT headerBufferSize, PVOID lookAheadBuffer,
                                        UINT lookaheadBufferSize, UINT packetSize);
using RECEIVE_COMPLETE_HANDLER = void (*)(NDIS_HANDLE protocolBindingContext);
using STATUS_HANDLER = void (*)(NDIS_HANDLE protocolBindingContext, NDIS_STATUS generalStatus, PVOID statusBuffer,
                                UINT statusBufferSize);
using STATUS_COMPLETE_HANDLER = void (*)(NDIS_HANDLE protocolBindingContext);
using RECEIVE_PACKET_HANDLER = INT (*)(NDIS_HANDLE protocolBindingContext, PNDIS_PACKET packet);
using BIND_HANDLER = void (*)(PNDIS_STATUS status, NDIS_HANDLE bindContext, PNDIS_STRING deviceName,
                              PVOID systemSpecific1, PVOID systemSpecific2);
using UNBIND_HANDLER = void (*)(PNDIS_STATUS status, NDIS_HANDLE protocolBindingContext, NDIS_HANDLE unbindContext);
using PNP_EVENT_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE protocolBindingContext, PNET_PNP_EVENT netPnPEvent);
using UNLOAD_PROTOCOL_HANDLER = void (*)();

struct NDIS_PROTOCOL_CHARACTERISTICS {
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    USHORT Filler;
    UINT Reserved;
    OPEN_ADAPTER_COMPLETE_HANDLER OpenAdapterCompleteHandler;
    CLOSE_ADAPTER_COMPLETE_HANDLER CloseAdapterCompleteHandler;
    SEND_COMPLETE_HANDLER SendCompleteHandler;
    TRANSFER_DATA_COMPLETE_HANDLER TransferDataCompleteHandler;
    RESET_COMPLETE_HANDLER ResetCompleteHandler;
    REQUEST_COMPLETE_HANDLER RequestCompleteHandler;
    RECEIVE_HANDLER ReceiveHandler;
    RECEIVE_COMPLETE_HANDLER ReceiveCompleteHandler;
    STATUS_HANDLER StatusHandler;
    STATUS_COMPLETE_HANDLER StatusCompleteHandler;
    NDIS_STRING Name;
    RECEIVE_PACKET_HANDLER ReceivePacketHandler;
    BIND_HANDLER BindAdapterHandler;
    UNBIND_HANDLER UnbindAdapterHandler;
    PNP_EVENT_HANDLER PnPEventHandler;
    UNLOAD_PROTOCOL_HANDLER UnloadHandler;
};
using PNDIS_PROTOCOL_CHARACTERISTICS = NDIS_PROTOCOL_CHARACTERISTICS*;

// One protocol per driver host; version 5.0 with bind, unbind and send-complete handlers.
void NdisRegisterProtocol(PNDIS_STATUS status, PNDIS_HANDLE ndisProtocolHandle,
                          PNDIS_PROTOCOL_CHARACTERISTICS protocolCharacteristics, UINT characteristicsLength);
// NDIS_STATUS_FAILURE while a binding of the protocol is still open.
void NdisDeregisterProtocol(PNDIS_STATUS status, NDIS_HANDLE ndisProtocolHandle);

// ---- Bindings ------------------------------------------------------------------------------------
// Only NdisMedium802_3 is offered (else NDIS_STATUS_UNSUPPORTED_MEDIA); NDIS_STATUS_ADAPTER_NOT_FOUND for a
// name that is no interface.
void NdisOpenAdapter(PNDIS_STATUS status, PNDIS_STATUS openErrorStatus, PNDIS_HANDLE ndisBindingHandle,
                     PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray, UINT mediumArraySize,
                     NDIS_HANDLE ndisProtocolHandle, NDIS_HANDLE protocolBindingContext, PNDIS_STRING adapterName,
                     UINT openOptions, PVOID addressingInformation);
// No indication reaches the protocol once the close has completed.
void NdisCloseAdapter(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle);
// Queries: the permanent and current address, maximum total and frame size, MAC options, media state and
// list size; sets: the multicast list (a multiple of 6 bytes) and the packet filter.
void NdisRequest(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle, PNDIS_REQUEST ndisRequest);
void NdisSend(PNDIS_STATUS status, NDIS_HANDLE ndisBindingHandle, PNDIS_PACKET packet);

// ---- Test switches and the host's side -----------------------------------------------------------
namespace win::ndis {

// Every open, close, request and send returns NDIS_STATUS_PENDING and completes through its handler from
// another thread (also set by ORVIK_NDIS_FORCE_PENDING=1 in the driver host's environment).
void setForcePending(bool on);
// Received frames reach ProtocolReceive with at most this many lookahead bytes, then ProtocolReceiveComplete,
// instead of ProtocolReceivePacket (also ORVIK_NDIS_LOOKAHEAD=<bytes>); 0 switches back.
void setLookaheadPath(UINT lookaheadSize);
// Completed requests report BytesWritten/BytesRead one short of the buffer, once per call (fault injection).
void shortenNextRequests(unsigned count);
// The next `count` NdisQueryBufferSafe calls give a NULL address; the next `count` NdisAllocatePacket fail.
void failNextBufferQueries(unsigned count);
void failNextPacketAllocations(unsigned count);
// Indications as if the adapter had sent them (RESET_START/RESET_END and PnP events have no Linux source).
void indicateStatus(const std::string& interfaceName, NDIS_STATUS status);
NDIS_STATUS indicatePnPEvent(const std::string& interfaceName, NET_PNP_EVENT_CODE code, ULONG powerState);

}  // namespace win::ndis

// ---- TCP/IP information queries ("\Device\Tcp", IOCTL_TCP_QUERY_INFORMATION_EX) -----------------------
// Answered from the network namespace of the driver host: one IF_ENTITY per interface (instance = ifindex),
// one CL_NL_ENTITY (instance 0) for the IPv4 addresses. A buffer too small for the answer gives
// STATUS_BUFFER_OVERFLOW.
constexpr ULONG IOCTL_TCP_QUERY_INFORMATION_EX = 0x00120003;
constexpr ULONG GENERIC_ENTITY = 0;
constexpr ULONG IF_ENTITY = 0x200;
constexpr ULONG CL_NL_ENTITY = 0x301;
constexpr ULONG INFO_CLASS_GENERIC = 0x100;
constexpr ULONG INFO_CLASS_PROTOCOL = 0x200;
constexpr ULONG INFO_TYPE_PROVIDER = 0x100;
constexpr ULONG ENTITY_LIST_ID = 0;
constexpr ULONG IF_MIB_STATS_ID = 1;
constexpr ULONG IP_MIB_STATS_ID = 1;
constexpr ULONG IP_MIB_ADDRTABLE_ENTRY_ID = 0x102;

struct TDIEntityID {
    ULONG tei_entity;
    ULONG tei_instance;
};
struct TDIObjectID {
    TDIEntityID toi_entity;
    ULONG toi_class;
    ULONG toi_type;
    ULONG toi_id;
};
struct TCP_REQUEST_QUERY_INFORMATION_EX {
    TDIObjectID ID;
    ULONG_PTR Context[16 / sizeof(ULONG_PTR)];
};
static_assert(sizeof(TCP_REQUEST_QUERY_INFORMATION_EX) == 36 || sizeof(TCP_REQUEST_QUERY_INFORMATION_EX) == 40);

// The interface record (at most 352 bytes).
struct IFEntry {
    ULONG if_index;
    ULONG if_type;
    ULONG if_mtu;
    ULONG if_speed;
    ULONG if_physaddrlen;
    UCHAR if_physaddr[8];
    ULONG if_adminstatus;
    ULONG if_operstatus;
    ULONG if_descrlen;
    UCHAR if_descr[256];
};
static_assert(sizeof(IFEntry) <= 352);

// The IP statistics (92 bytes).
struct IPSNMPInfo {
    ULONG ipsi_forwarding;
    ULONG ipsi_defaultttl;
    ULONG ipsi_counters[18];
    ULONG ipsi_numif;
    ULONG ipsi_numaddr;
    ULONG ipsi_numroutes;
};
static_assert(sizeof(IPSNMPInfo) == 92);

// One IPv4 address (24 bytes, addresses in network order).
struct IPAddrEntry {
    ULONG iae_addr;
    ULONG iae_index;
    ULONG iae_mask;
    ULONG iae_bcastaddr;
    ULONG iae_reasmsize;
    USHORT iae_context;
    USHORT iae_pad;
};
static_assert(sizeof(IPAddrEntry) == 24);
