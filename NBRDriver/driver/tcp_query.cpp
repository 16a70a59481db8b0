// The adapter's IPv4 address and mask from the TCP/IP driver's information queries.
#include "nbr.h"

namespace {

// Byte size of the pool buffer for the entity list. The list query fills at most this much, and
// only returned / sizeof(TDIEntityID) entries are read from it.
constexpr ULONG kEntityListSize = 512;

// Opens the TCP device by name with a kernel handle, then takes a referenced file object from that
// handle. On success the caller owns both and releases them with TCPCloseDevice.
NTSTATUS TCPOpenDevice(PFILE_OBJECT* fileObject, HANDLE* handle) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Tcp");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    NTSTATUS status =
        ZwCreateFile(handle, GENERIC_READ | GENERIC_WRITE, &attributes, &io, nullptr, 0, 0, FILE_OPEN, 0, nullptr, 0);
    if (!NT_SUCCESS(status)) return status;
    PVOID object = nullptr;
    status = ObReferenceObjectByHandle(*handle, GENERIC_READ | GENERIC_WRITE, nullptr, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        // The reference failed, so the handle is closed here and the caller is left holding
        // neither.
        ZwClose(*handle);
        return status;
    }
    *fileObject = static_cast<PFILE_OBJECT>(object);
    return STATUS_SUCCESS;
}

// Drops the file object reference first, then closes the handle that TCPOpenDevice opened.
void TCPCloseDevice(PFILE_OBJECT fileObject, HANDLE handle) {
    ObDereferenceObject(fileObject);
    ZwClose(handle);
}

// Sends one information query to the TCP driver. The five IDs pick the entity, instance, class,
// type and item, and buffer takes the answer. It blocks until the request completes, so it must
// run where waiting is allowed.
NTSTATUS TCPQueryInformation(PFILE_OBJECT fileObject, ULONG entity, ULONG instance, ULONG infoClass, ULONG type,
                             ULONG id, PVOID buffer, ULONG length, ULONG* returned) {
    TCP_REQUEST_QUERY_INFORMATION_EX query{};
    query.ID.toi_entity.tei_entity = entity;
    query.ID.toi_entity.tei_instance = instance;
    query.ID.toi_class = infoClass;
    query.ID.toi_type = type;
    query.ID.toi_id = id;
    KEVENT done;
    // The request signals this event when it completes. On a pending status the caller waits on it
    // and then takes the final status from io.
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PDEVICE_OBJECT device = IoGetRelatedDeviceObject(fileObject);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_TCP_QUERY_INFORMATION_EX, device, &query, sizeof query, buffer,
                                             length, FALSE, &done, &io);
    if (!irp) {
        NBR_TRACE(DBG_FAILURE, "ERROR: IoBuildDeviceIoControlRequest\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // IoBuildDeviceIoControlRequest leaves the stack location's file object empty, and the TCP
    // driver reads its target from it.
    IoGetNextIrpStackLocation(irp)->FileObject = fileObject;
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = io.Status;
    }
    *returned = ULONG(io.Information);
    return status;
}

constexpr char kRoutine[] = "IpGetAddressAndMask";  // the routine FindInterface traces under

// The index of the last interface whose physical address is this one; 0 when none matches.
NTSTATUS FindInterface(PFILE_OBJECT file, const UCHAR* permanentAddress, ULONG* index) {
    auto* entities = static_cast<TDIEntityID*>(ExAllocatePoolWithTag(PagedPool, kEntityListSize, TAG_ENTITY_LIST));
    if (!entities) {
        WriteAllocationFailure(kRoutine);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG returned = 0;
    // The first query lists every entity. Only the IF_ENTITY ones are then queried for their
    // interface entry.
    NTSTATUS status = TCPQueryInformation(file, GENERIC_ENTITY, 0, INFO_CLASS_GENERIC, INFO_TYPE_PROVIDER,
                                          ENTITY_LIST_ID, entities, kEntityListSize, &returned);
    if (!NT_SUCCESS(status))
        NBR_TRACE_IN(kRoutine, DBG_FAILURE, "TCPQueryInformation() ENTITY_LIST_ID FAILED[%08x]\n", unsigned(status));
    // A failed list query leaves status failing, so the loop never runs and that failure is
    // returned.
    for (ULONG i = 0; NT_SUCCESS(status) && i < returned / sizeof(TDIEntityID); ++i) {
        if (entities[i].tei_entity != IF_ENTITY) continue;
        IFEntry entry{};
        ULONG size = 0;
        status = TCPQueryInformation(file, IF_ENTITY, entities[i].tei_instance, INFO_CLASS_PROTOCOL, INFO_TYPE_PROVIDER,
                                     IF_MIB_STATS_ID, &entry, sizeof entry, &size);
        if (!NT_SUCCESS(status)) {
            NBR_TRACE_IN(kRoutine, DBG_FAILURE, "TCPQueryInformation() IF_MIB_STATS_ID FAILED[%08x]\n",
                         unsigned(status));
            // One failed interface query ends the scan and its status is returned, even if an
            // earlier entry already matched.
            break;
        }
        // Only 6-byte physical addresses are compared, and a later match overwrites an earlier
        // index.
        if (entry.if_physaddrlen == 6 && RtlEqualMemory(entry.if_physaddr, permanentAddress, 6))
            *index = entry.if_index;
    }
    ExFreePoolWithTag(entities, TAG_ENTITY_LIST);
    return status;
}

}  // namespace

// Finds the IPv4 address and mask of the interface whose physical address matches
// permanentAddress. It finds the interface index, reads the address count from the IP statistics,
// then reads an address table of that size. Returns TRUE only when a table entry carries that
// index; otherwise address and mask are left as they were.
BOOLEAN IpGetAddressAndMask(const UCHAR* permanentAddress, ULONG* address, ULONG* mask) {
    PFILE_OBJECT file = nullptr;
    HANDLE handle = nullptr;
    NTSTATUS status = TCPOpenDevice(&file, &handle);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE(DBG_FAILURE, "TcpOpen() FAILED[%08x]\n", unsigned(status));
        return FALSE;
    }
    ULONG index = 0;
    BOOLEAN taken = FALSE;
    status = FindInterface(file, permanentAddress, &index);
    // Index 0 means no interface matched, so no IP query is made.
    if (NT_SUCCESS(status) && index != 0) {
        IPSNMPInfo statistics{};
        ULONG returned = 0;
        status = TCPQueryInformation(file, CL_NL_ENTITY, 0, INFO_CLASS_PROTOCOL, INFO_TYPE_PROVIDER, IP_MIB_STATS_ID,
                                     &statistics, sizeof statistics, &returned);
        if (NT_SUCCESS(status) && statistics.ipsi_numaddr != 0) {
            // One IPAddrEntry for each address the statistics report.
            const ULONG size = statistics.ipsi_numaddr * ULONG(sizeof(IPAddrEntry));
            auto* table = static_cast<IPAddrEntry*>(ExAllocatePoolWithTag(PagedPool, size, TAG_ADDRESS_TABLE));
            if (!table) WriteAllocationFailure(__func__);
            if (table && NT_SUCCESS(TCPQueryInformation(file, CL_NL_ENTITY, 0, INFO_CLASS_PROTOCOL, INFO_TYPE_PROVIDER,
                                                        IP_MIB_ADDRTABLE_ENTRY_ID, table, size, &returned))) {
                // Every entry with the index is copied, so with several addresses the last one in
                // the table wins.
                for (ULONG i = 0; i < returned / sizeof(IPAddrEntry); ++i) {
                    if (table[i].iae_index != index) continue;
                    *address = table[i].iae_addr;
                    *mask = table[i].iae_mask;
                    taken = TRUE;
                }
            }
            if (table) ExFreePoolWithTag(table, TAG_ADDRESS_TABLE);
        }
    }
    // Reached on every path once the open has succeeded.
    TCPCloseDevice(file, handle);
    return taken;
}
