// The kernel of a driver loaded by the driver host: executive (threads, events and waits, spin locks with
// an emulated IRQL, timers and DPCs, pool, lists, Rtl strings, DbgPrint, registry), object manager and
// I/O manager (devices, symbolic links, IRPs, cancel, the error log).
//
// A driver is an ELF shared object exporting `DriverEntry`. It runs in user space inside the driver host,
// which reaches its devices from user mode over a Unix socket under <root>/run/ (see win/files.h for the
// user side: CreateFile of "\\.\NAME", DeviceIoControl, ReadFile, WriteFile, overlapped I/O).
//
// IRQL is emulated per thread: spin locks raise it to DISPATCH_LEVEL, DPCs and cancel routines run at
// DISPATCH_LEVEL, and a wait with a non-zero time-out at DISPATCH_LEVEL stops the host (a bug check).
//
// The NDIS layer (win/ndis.h) builds on this header: its packets chain MDLs, its events and spin locks are
// the ones below, and it plugs into the host through win::kernel::HostExtension (at the end of the file).
#pragma once

#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "win/base.h"
#include "win/files.h"
#include "win/registry.h"

// ---- Basic types -------------------------------------------------------------------------------
using NTSTATUS = LONG;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using CCHAR = char;
using CSHORT = int16_t;
using PCHAR = char*;
using PUCHAR = UCHAR*;
using PUSHORT = USHORT*;
using PBOOLEAN = BOOLEAN*;
using PSIZE_T = SIZE_T*;
using KPRIORITY = LONG;
using KAFFINITY = ULONG_PTR;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using KSPIN_LOCK = ULONG_PTR;  // 0 free, 1 held
using PKSPIN_LOCK = KSPIN_LOCK*;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

enum KPROCESSOR_MODE : CCHAR { KernelMode = 0, UserMode = 1 };
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolMustSucceed = 2, NonPagedPoolCacheAligned = 4,
                 PagedPoolCacheAligned = 5, NonPagedPoolNx = 512 };
enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };
enum KWAIT_REASON { Executive = 0, FreePage, PageIn, PoolAllocation, DelayExecution, Suspended, UserRequest };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

#define NTAPI
#ifndef UNREFERENCED_PARAMETER
#define UNREFERENCED_PARAMETER(p) ((void)(p))
#endif
#define FIELD_OFFSET(type, field) (static_cast<LONG>(offsetof(type, field)))
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))
#define ALLOC_PRAGMA_NOTHING
#define PAGED_CODE() win::kernel::assertPassiveOrApc(__func__)
#define ASSERT(expression) ((expression) ? (void)0 : win::kernel::assertionFailed(#expression, __FILE__, __LINE__))
#define KdPrint(arguments) DbgPrint arguments

// ---- Status values -----------------------------------------------------------------------------
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }
constexpr bool NT_INFORMATION(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 1; }
constexpr bool NT_WARNING(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 2; }
constexpr bool NT_ERROR(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 3; }
#define ORVIK_NTSTATUS(name, value) constexpr NTSTATUS name = static_cast<NTSTATUS>(value##u)
ORVIK_NTSTATUS(STATUS_SUCCESS, 0x00000000);
ORVIK_NTSTATUS(STATUS_WAIT_0, 0x00000000);
ORVIK_NTSTATUS(STATUS_WAIT_1, 0x00000001);
ORVIK_NTSTATUS(STATUS_ALERTED, 0x00000101);
ORVIK_NTSTATUS(STATUS_TIMEOUT, 0x00000102);
ORVIK_NTSTATUS(STATUS_PENDING, 0x00000103);
ORVIK_NTSTATUS(STATUS_OBJECT_NAME_EXISTS, 0x40000000);
ORVIK_NTSTATUS(STATUS_BUFFER_OVERFLOW, 0x80000005);
ORVIK_NTSTATUS(STATUS_NO_MORE_ENTRIES, 0x8000001A);
ORVIK_NTSTATUS(STATUS_UNSUCCESSFUL, 0xC0000001);
ORVIK_NTSTATUS(STATUS_NOT_IMPLEMENTED, 0xC0000002);
ORVIK_NTSTATUS(STATUS_INVALID_INFO_CLASS, 0xC0000003);
ORVIK_NTSTATUS(STATUS_INFO_LENGTH_MISMATCH, 0xC0000004);
ORVIK_NTSTATUS(STATUS_INVALID_HANDLE, 0xC0000008);
ORVIK_NTSTATUS(STATUS_INVALID_PARAMETER, 0xC000000D);
ORVIK_NTSTATUS(STATUS_NO_SUCH_DEVICE, 0xC000000E);
ORVIK_NTSTATUS(STATUS_INVALID_DEVICE_REQUEST, 0xC0000010);
ORVIK_NTSTATUS(STATUS_END_OF_FILE, 0xC0000011);
ORVIK_NTSTATUS(STATUS_MORE_PROCESSING_REQUIRED, 0xC0000016);
ORVIK_NTSTATUS(STATUS_NO_MEMORY, 0xC0000017);
ORVIK_NTSTATUS(STATUS_ACCESS_DENIED, 0xC0000022);
ORVIK_NTSTATUS(STATUS_BUFFER_TOO_SMALL, 0xC0000023);
ORVIK_NTSTATUS(STATUS_OBJECT_TYPE_MISMATCH, 0xC0000024);
ORVIK_NTSTATUS(STATUS_OBJECT_NAME_INVALID, 0xC0000033);
ORVIK_NTSTATUS(STATUS_OBJECT_NAME_NOT_FOUND, 0xC0000034);
ORVIK_NTSTATUS(STATUS_OBJECT_NAME_COLLISION, 0xC0000035);
ORVIK_NTSTATUS(STATUS_OBJECT_PATH_NOT_FOUND, 0xC000003A);
ORVIK_NTSTATUS(STATUS_DELETE_PENDING, 0xC0000056);
ORVIK_NTSTATUS(STATUS_INSUFFICIENT_RESOURCES, 0xC000009A);
ORVIK_NTSTATUS(STATUS_DEVICE_NOT_READY, 0xC00000A3);
ORVIK_NTSTATUS(STATUS_NOT_SUPPORTED, 0xC00000BB);
ORVIK_NTSTATUS(STATUS_DEVICE_DOES_NOT_EXIST, 0xC00000C0);
ORVIK_NTSTATUS(STATUS_INTERNAL_ERROR, 0xC00000E5);
ORVIK_NTSTATUS(STATUS_INVALID_USER_BUFFER, 0xC00000E8);
ORVIK_NTSTATUS(STATUS_NAME_TOO_LONG, 0xC0000106);
ORVIK_NTSTATUS(STATUS_CANCELLED, 0xC0000120);
ORVIK_NTSTATUS(STATUS_INVALID_DEVICE_STATE, 0xC0000184);
ORVIK_NTSTATUS(STATUS_INVALID_IMAGE_FORMAT, 0xC000007B);
ORVIK_NTSTATUS(STATUS_INVALID_BUFFER_SIZE, 0xC0000206);
ORVIK_NTSTATUS(STATUS_NOT_FOUND, 0xC0000225);
#undef ORVIK_NTSTATUS

// ---- Lists -------------------------------------------------------------------------------------
struct LIST_ENTRY {
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY previous = entry->Blink;
    previous->Flink = next;
    next->Blink = previous;
    return next == previous;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Blink;
    RemoveEntryList(entry);
    return entry;
}
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}

struct SINGLE_LIST_ENTRY {
    SINGLE_LIST_ENTRY* Next;
};
using PSINGLE_LIST_ENTRY = SINGLE_LIST_ENTRY*;
inline void PushEntryList(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY entry) {
    entry->Next = head->Next;
    head->Next = entry;
}
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY head) {
    PSINGLE_LIST_ENTRY first = head->Next;
    if (first) head->Next = first->Next;
    return first;
}

// ---- Interlocked operations --------------------------------------------------------------------
inline LONG InterlockedIncrement(volatile LONG* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// ---- Strings -----------------------------------------------------------------------------------
struct UNICODE_STRING {
    USHORT Length;         // bytes, without a terminating NUL
    USHORT MaximumLength;  // bytes
    PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;
using PCANSI_STRING = const ANSI_STRING*;
using STRING = ANSI_STRING;
using PSTRING = ANSI_STRING*;

// A constant UNICODE_STRING over a literal: RTL_CONSTANT_STRING(u"\\Device\\X").
#define RTL_CONSTANT_STRING(s) \
    UNICODE_STRING { static_cast<USHORT>(sizeof(s) - sizeof((s)[0])), static_cast<USHORT>(sizeof(s)), const_cast<PWSTR>(s) }

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlInitAnsiString(PANSI_STRING destination, PCSTR source);
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);  // cut to MaximumLength
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive);
// With allocate TRUE the buffer comes from the pool and is released with RtlFreeAnsiString/RtlFreeUnicodeString.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate);
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocate);
void RtlFreeAnsiString(PANSI_STRING string);
void RtlFreeUnicodeString(PUNICODE_STRING string);
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, PULONG value);

// Bounded formatting (the conventions of DbgPrint below); the result always ends in a NUL and
// STATUS_BUFFER_OVERFLOW reports a cut.
NTSTATUS RtlStringCbPrintfA(PSTR destination, SIZE_T destinationBytes, PCSTR format, ...);
NTSTATUS RtlStringCbPrintfW(PWSTR destination, SIZE_T destinationBytes, PCWSTR format, ...);
NTSTATUS RtlStringCchPrintfW(PWSTR destination, SIZE_T destinationChars, PCWSTR format, ...);
NTSTATUS RtlStringCbVPrintfA(PSTR destination, SIZE_T destinationBytes, PCSTR format, va_list arguments);
NTSTATUS RtlStringCbVPrintfW(PWSTR destination, SIZE_T destinationBytes, PCWSTR format, va_list arguments);
NTSTATUS RtlStringCbCopyA(PSTR destination, SIZE_T destinationBytes, PCSTR source);
NTSTATUS RtlStringCbCopyW(PWSTR destination, SIZE_T destinationBytes, PCWSTR source);
NTSTATUS RtlStringCbLengthA(PCSTR string, SIZE_T maxBytes, SIZE_T* length);
NTSTATUS RtlStringCbLengthW(PCWSTR string, SIZE_T maxBytes, SIZE_T* length);

// ---- Memory ------------------------------------------------------------------------------------
inline void RtlZeroMemory(void* destination, SIZE_T length) { std::memset(destination, 0, length); }
inline void RtlFillMemory(void* destination, SIZE_T length, UCHAR fill) { std::memset(destination, fill, length); }
inline void RtlCopyMemory(void* destination, const void* source, SIZE_T length) {
    std::memcpy(destination, source, length);
}
inline void RtlMoveMemory(void* destination, const void* source, SIZE_T length) {
    std::memmove(destination, source, length);
}
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length);  // bytes equal before the first difference
inline bool RtlEqualMemory(const void* a, const void* b, SIZE_T length) { return std::memcmp(a, b, length) == 0; }

// Pool allocations carry a tag (four characters, the first in the low byte); every live allocation is
// counted per tag. NULL when the pool is out of memory or a test made this allocation fail.
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T bytes);  // tag "None"
void ExFreePool(PVOID block);
void ExFreePoolWithTag(PVOID block, ULONG tag);  // a different tag than the allocation's is a bug check

// ---- Debug output ------------------------------------------------------------------------------
// printf conventions of win::format plus "%Z" (PANSI_STRING) and "%wZ" (PUNICODE_STRING); "%ws"/"%wS" wide.
// The text goes to the debug sink (win::kernel::setDebugSink), stderr by default.
ULONG DbgPrint(PCSTR format, ...);
[[noreturn]] void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);

// ---- Objects -----------------------------------------------------------------------------------
constexpr ULONG OBJ_INHERIT = 0x002;
constexpr ULONG OBJ_PERMANENT = 0x010;
constexpr ULONG OBJ_EXCLUSIVE = 0x020;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x040;
constexpr ULONG OBJ_OPENIF = 0x080;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;

struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags, HANDLE root,
                                       PVOID security) {
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = security;
    attributes->SecurityQualityOfService = nullptr;
}

struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* IoFileObjectType;

// A handle of ZwOpenKey, ZwCreateKey, ZwCreateFile or PsCreateSystemThread gives its object (a thread object or
// a file object) with one more reference; the object type, when given, must match.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object, PVOID handleInformation);
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);
#define ObfDereferenceObject ObDereferenceObject
NTSTATUS ZwClose(HANDLE handle);

// ---- Dispatcher objects: events, timers, threads ----------------------------------------------
struct DISPATCHER_HEADER {
    UCHAR Type;          // event (notification or synchronization), timer, thread
    UCHAR Inserted;      // timer: set; thread: ended
    USHORT Reserved;
    LONG SignalState;    // > 0 signalled
    ULONG SignalCount;   // times signalled: a wait that saw a notification object signalled since it began ends
};

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);
using KDEFERRED_ROUTINE = void(PKDPC, PVOID, PVOID, PVOID);
struct KDPC {
    UCHAR Type;
    UCHAR Importance;
    volatile UCHAR Inserted;  // queued and not yet run
    UCHAR Reserved;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
};

struct KTIMER {
    DISPATCHER_HEADER Header;
    ULONGLONG DueTime;  // monotonic, 100 ns units
    LONG Period;        // milliseconds; 0 fires once
    PKDPC Dpc;
    ULONGLONG Generation;  // set or cancel count, so a stale expiry is ignored
};
using PKTIMER = KTIMER*;

struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;
struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);  // the previous state
void KeClearEvent(PRKEVENT event);
LONG KeResetEvent(PRKEVENT event);  // the previous state
LONG KeReadStateEvent(PRKEVENT event);

// A negative time-out is relative (100 ns units), a positive one an absolute system time; NULL waits without
// end. STATUS_SUCCESS (STATUS_WAIT_0 + i for WaitAny) or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
struct KWAIT_BLOCK;
using PKWAIT_BLOCK = KWAIT_BLOCK*;
constexpr ULONG THREAD_WAIT_OBJECTS = 3;
constexpr ULONG MAXIMUM_WAIT_OBJECTS_KERNEL = 64;
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON reason,
                                  KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlocks);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
void KeStallExecutionProcessor(ULONG microseconds);

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// Due time as for waits; period in milliseconds (0: once). TRUE when the timer was already set.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);  // TRUE when it was set; a DPC already queued or running still runs
BOOLEAN KeReadStateTimer(PKTIMER timer);

// DPCs run one at a time on the DPC thread at DISPATCH_LEVEL, in the order queued; the same thread expires timers.
void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);  // FALSE if already queued
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
void KeFlushQueuedDpcs();  // returns once every DPC queued before the call has run

void KeQuerySystemTime(PLARGE_INTEGER currentTime);  // 100 ns units since 1601
ULONGLONG KeQueryInterruptTime();                   // monotonic, 100 ns units
void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();

// ---- IRQL and spin locks -----------------------------------------------------------------------
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();
void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
BOOLEAN KeTestSpinLock(PKSPIN_LOCK lock);

// ---- Threads -----------------------------------------------------------------------------------
using PKSTART_ROUTINE = void (*)(PVOID context);
using KSTART_ROUTINE = void(PVOID);
constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x001FFFFF;
// The thread runs at PASSIVE_LEVEL; its handle is closed with ZwClose, its object waited on until it ends.
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES attributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
PKTHREAD KeGetCurrentThread();
#define PsGetCurrentThread KeGetCurrentThread
HANDLE PsGetCurrentThreadId();
HANDLE PsGetCurrentProcessId();
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);  // recorded only
constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;

// ---- Registry ----------------------------------------------------------------------------------
// "\REGISTRY\MACHINE\X" is HKLM\X and "\REGISTRY\USER\X" HKEY_USERS\X of the machine's registry; names are
// case-insensitive. A key handle is closed with ZwClose.
enum KEY_VALUE_INFORMATION_CLASS { KeyValueBasicInformation = 0, KeyValueFullInformation = 1,
                                   KeyValuePartialInformation = 2 };
struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;
struct KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength;
    WCHAR Name[1];
};
struct KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;
    ULONG DataLength;
    ULONG NameLength;
    WCHAR Name[1];
};

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes);
// disposition: REG_CREATED_NEW_KEY (1) or REG_OPENED_EXISTING_KEY (2), as in win/registry.h.
NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes, ULONG titleIndex,
                     PUNICODE_STRING keyClass, ULONG createOptions, PULONG disposition);
// A buffer too small for the header gives STATUS_BUFFER_TOO_SMALL, one too small for the data
// STATUS_BUFFER_OVERFLOW (with the header filled); *resultLength is the size needed. A missing value gives
// STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS informationClass,
                         PVOID information, ULONG length, PULONG resultLength);
NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize);
NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName);

// ---- I/O manager: types ------------------------------------------------------------------------
using DEVICE_TYPE = ULONG;
struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct FILE_OBJECT;
struct IRP;
struct MDL;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PFILE_OBJECT = FILE_OBJECT*;
using PIRP = IRP*;
using PMDL = MDL*;

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CREATE_NAMED_PIPE = 0x01;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_QUERY_INFORMATION = 0x05;
constexpr UCHAR IRP_MJ_SET_INFORMATION = 0x06;
constexpr UCHAR IRP_MJ_FLUSH_BUFFERS = 0x09;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Device object flags and characteristics.
constexpr ULONG DO_VERIFY_VOLUME = 0x00000002;
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_EXCLUSIVE = 0x00000008;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

constexpr CCHAR IO_NO_INCREMENT = 0;
constexpr CCHAR IO_NETWORK_INCREMENT = 2;

struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT deviceObject, PIRP irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driverObject);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT deviceObject, PIRP irp);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
using DRIVER_INITIALIZE = NTSTATUS(PDRIVER_OBJECT, PUNICODE_STRING);
using DRIVER_DISPATCH = NTSTATUS(PDEVICE_OBJECT, PIRP);
using DRIVER_UNLOAD = void(PDRIVER_OBJECT);
using DRIVER_CANCEL = void(PDEVICE_OBJECT, PIRP);

// A memory descriptor list: here one contiguous, always-mapped range.
struct MDL {
    MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
};
constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }
// NULL when a test made the mapping fail (win::kernel::failNextMdlMappings).
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority);
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp);
void MmBuildMdlForNonPagedPool(PMDL mdl);
void IoFreeMdl(PMDL mdl);

struct DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    PVOID AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
};
using PDRIVER_EXTENSION = DRIVER_EXTENSION*;

struct DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;  // the driver's devices, newest first, linked by NextDevice
    ULONG Flags;
    PVOID DriverStart;
    ULONG DriverSize;
    PVOID DriverSection;
    PDRIVER_EXTENSION DriverExtension;
    UNICODE_STRING DriverName;  // "\Driver\<service name>"
    PUNICODE_STRING HardwareDatabase;
    PVOID FastIoDispatch;
    PDRIVER_INITIALIZE DriverInit;
    PVOID DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];  // each STATUS_INVALID_DEVICE_REQUEST at first
};

struct DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;  // open file objects
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    PDEVICE_OBJECT AttachedDevice;
    PIRP CurrentIrp;
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;  // zeroed, of the size given to IoCreateDevice
    DEVICE_TYPE DeviceType;
    CCHAR StackSize;
    ULONG AlignmentRequirement;
};

struct FILE_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;   // the driver's, per open
    PVOID FsContext2;  // the driver's, per open
    BOOLEAN DeletePending;
    BOOLEAN ReadAccess;
    BOOLEAN WriteAccess;
    ULONG Flags;
    UNICODE_STRING FileName;  // what follows the device name in the open ("" for "\\.\NAME")
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;  // SL_PENDING_RETURNED, SL_INVOKE_ON_*
    union {
        struct {
            ULONG Options;
            USHORT FileAttributes;
            USHORT ShareAccess;
            ACCESS_MASK DesiredAccess;
        } Create;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;  // METHOD_NEITHER input
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

struct IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;  // direct I/O: the caller's buffer
    ULONG Flags;
    union {
        IRP* MasterIrp;
        PVOID SystemBuffer;  // buffered I/O: max(input, output) bytes, input copied in
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CCHAR StackCount;
    CCHAR CurrentLocation;
    volatile BOOLEAN Cancel;
    KIRQL CancelIrql;  // the IRQL to give IoReleaseCancelSpinLock in a cancel routine
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    volatile PDRIVER_CANCEL CancelRoutine;
    PVOID UserBuffer;  // METHOD_NEITHER output
    union {
        struct {
            union {
                LIST_ENTRY ListEntry;     // free for the driver owning the IRP
                PVOID DriverContext[4];   // likewise
            };
            PVOID Thread;
            PIO_STACK_LOCATION CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
inline void IoSetNextIrpStackLocation(PIRP irp) {
    --irp->CurrentLocation;
    --irp->Tail.Overlay.CurrentStackLocation;
}
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
    ++irp->CurrentLocation;
    ++irp->Tail.Overlay.CurrentStackLocation;
}
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    std::memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                                   BOOLEAN onError, BOOLEAN onCancel) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError) next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
// Atomic exchange: the previous routine (NULL when a cancel or another taker got there first).
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
    return __atomic_exchange_n(const_cast<PDRIVER_CANCEL*>(&irp->CancelRoutine), routine, __ATOMIC_SEQ_CST);
}

// ---- I/O manager: calls ------------------------------------------------------------------------
// The extension is zeroed pool memory freed with the driver object; one per client id.
NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress,
                                         ULONG extensionSize, PVOID* extension);
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress);

// The device starts with DO_DEVICE_INITIALIZING set (opens fail until the driver clears it), except one
// created inside DriverEntry, which the I/O manager clears when DriverEntry returns. The exclusive flag is
// ignored. A name already in use gives STATUS_OBJECT_NAME_COLLISION.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
// New opens fail at once; the memory goes after the last open file object is closed.
void IoDeleteDevice(PDEVICE_OBJECT deviceObject);
// Links live in "\DosDevices" ("\??" and "\GLOBAL??" name the same); user mode opens "\\.\NAME" through them.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);

// Completes from any thread without blocking: the requester learns the result (IoStatus, and for buffered
// I/O the first min(Information, output length) bytes of SystemBuffer unless the status is an error).
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
#define IofCompleteRequest IoCompleteRequest
// Sends an IRP to the next stack location's device (IoGetNextIrpStackLocation); returns its dispatch status.
NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
#define IofCallDriver IoCallDriver
// Marks the IRP cancelled and runs its cancel routine (entered with the cancel lock held). TRUE when there was one.
BOOLEAN IoCancelIrp(PIRP irp);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
// A device control IRP for IoCallDriver: at its completion the output is copied, *ioStatusBlock set, the event
// (if any) signalled and the IRP freed.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock);
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject);
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject);

// Opens a device by its kernel name ("\Device\Tcp") for kernel use: IRP_MJ_CREATE to the device; the
// handle is closed with ZwClose (cleanup and close).
constexpr ULONG FILE_OPEN = 0x00000001;
constexpr ULONG FILE_OPEN_IF = 0x00000003;
constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x00000020;
NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                      ULONG shareAccess, ULONG createDisposition, ULONG createOptions, PVOID eaBuffer,
                      ULONG eaLength);

// ---- Error log ---------------------------------------------------------------------------------
// An entry is written to the machine's "System" event log with the driver's service name as its source
// (the message text comes from the source's EventMessageFile). The event id is ErrorCode, the type comes
// from its severity bits (informational, warning, error), %1 is the driver's name and the packet's strings
// follow as %2, %3...; DumpData is the record's data.
struct IO_ERROR_LOG_PACKET {
    UCHAR MajorFunctionCode;
    UCHAR RetryCount;
    USHORT DumpDataSize;
    USHORT NumberOfStrings;
    USHORT StringOffset;  // bytes from the start of the packet to the first UTF-16 string
    USHORT EventCategory;
    NTSTATUS ErrorCode;
    ULONG UniqueErrorValue;
    NTSTATUS FinalStatus;
    ULONG SequenceNumber;
    ULONG IoControlCode;
    LARGE_INTEGER DeviceOffset;
    ULONG DumpData[1];
};
using PIO_ERROR_LOG_PACKET = IO_ERROR_LOG_PACKET*;
constexpr ULONG ERROR_LOG_MAXIMUM_SIZE = 152;
// A zeroed entry of entrySize bytes (at least sizeof(IO_ERROR_LOG_PACKET), at most ERROR_LOG_MAXIMUM_SIZE)
// for a driver or device object, or NULL.
PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize);
void IoWriteErrorLogEntry(PVOID elEntry);  // takes the entry over
void IoFreeErrorLogEntry(PVOID elEntry);

// ---- The driver's entry point ------------------------------------------------------------------
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// ---- The host's side: tests, the driver host program and the NDIS layer ----------------------
namespace win::kernel {

// Assertions of the driver (ASSERT, PAGED_CODE) and the executive's own checks stop the host with a message.
[[noreturn]] void assertionFailed(const char* expression, const char* file, int line);
void assertPassiveOrApc(const char* function);

// Debug output of DbgPrint and the host: every line goes to the sink (stderr when none is set).
void setDebugSink(std::function<void(const std::string& text)> sink);

// Pool accounting: live allocations and bytes per tag (tag text as four characters, first byte first).
struct PoolUsage {
    size_t allocations = 0;
    size_t bytes = 0;
};
std::map<std::string, PoolUsage> poolUsage();
std::string tagText(ULONG tag);
// The nth (1-based) allocation of this tag from now fails, once. 0 clears.
void failPoolAllocation(ULONG tag, unsigned nth);
// The next `count` MmGetSystemAddressForMdlSafe calls return NULL.
void failNextMdlMappings(unsigned count);

// Threads the executive runs for drivers (system threads still running, the DPC thread).
size_t liveSystemThreads();
// The calling thread takes DISPATCH_LEVEL's place on the host's scheduler, above every ordinary thread, as the
// DPC thread does (for a thread of the host that calls drivers at DISPATCH_LEVEL).
void runAtDispatchPriority();

// While one is open on a thread, the user-mode requests that thread completes reach their callers when the
// outermost one closes, with one write per client connection (a receive pass that completes many reads).
class CompletionBatch {
public:
    CompletionBatch();
    ~CompletionBatch();
    CompletionBatch(const CompletionBatch&) = delete;
    CompletionBatch& operator=(const CompletionBatch&) = delete;
};

// A driver object of the host's own (a built-in driver such as the TCP/IP query device's), with the default
// dispatch routines; deleted with its extensions.
PDRIVER_OBJECT createDriverObject(const std::u16string& serviceName);
void deleteDriverObject(PDRIVER_OBJECT driver);

// A driver loaded into this process: its image (dlopen), driver object and devices. Its devices are reachable
// from user mode through the socket <root>/run/devices/<service name> while it lives.
class LoadedDriver {
public:
    // Loads the image and runs DriverEntry with "\REGISTRY\MACHINE\SYSTEM\CurrentControlSet\Services\<name>";
    // the status of DriverEntry, or STATUS_OBJECT_NAME_NOT_FOUND / STATUS_INVALID_IMAGE_FORMAT for the image.
    static NTSTATUS load(const std::string& imagePath, const std::u16string& serviceName,
                         std::unique_ptr<LoadedDriver>& loaded);
    // Unloads: ends every client's open (cleanup, cancel, close), then the unload routine, then the image.
    ~LoadedDriver();
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    PDRIVER_OBJECT driverObject() const;

    struct State;
    explicit LoadedDriver(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

// What extends the host around a driver's life (the NDIS layer binds adapters after DriverEntry returns and
// unbinds them before the unload routine runs). Registered once, by a static object of the extending library.
class HostExtension {
public:
    virtual ~HostExtension() = default;
    virtual void driverStarted(PDRIVER_OBJECT driverObject) = 0;  // after a successful DriverEntry
    virtual void driverStopping(PDRIVER_OBJECT driverObject) = 0;  // before the unload routine
};
void registerHostExtension(HostExtension* extension);
void unregisterHostExtension(HostExtension* extension);

}  // namespace win::kernel
