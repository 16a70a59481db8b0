// The driver's event source and its entries in the System log.
#include "nbr.h"
#include "nbr_messages.h"

namespace {

WCHAR kEventSourceRoot[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\EventLog\\System\\";
WCHAR kMessageFileRoot[] = u"%SystemRoot%\\System32\\Drivers\\";

BOOLEAN EventLogOn() { return g_NbrExtension && g_NbrExtension->EventLog != 0; }

// Joins two wide texts into pool memory; NULL (and the allocation failure written) when it cannot.
PWSTR JoinWide(PCWSTR a, PCWSTR b, PCWSTR c, ULONG tag, USHORT* bytes) {
    UNICODE_STRING parts[3];
    RtlInitUnicodeString(&parts[0], a);
    RtlInitUnicodeString(&parts[1], b);
    RtlInitUnicodeString(&parts[2], c);
    const ULONG size = ULONG(parts[0].Length) + parts[1].Length + parts[2].Length + sizeof(WCHAR);
    auto* text = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, size, tag));
    if (!text) {
        WriteAllocationFailure("CreateEventLog");
        return nullptr;
    }
    UNICODE_STRING joined{0, USHORT(size), text};
    for (const UNICODE_STRING& part : parts) RtlAppendUnicodeStringToString(&joined, &part);
    text[joined.Length / sizeof(WCHAR)] = 0;
    *bytes = USHORT(size);
    return text;
}

}  // namespace

BOOLEAN CreateEventLog(PCWSTR sourceName, PCWSTR fileBaseName) {
    if (!EventLogOn()) return TRUE;
    USHORT keyBytes = 0, fileBytes = 0;
    PWSTR keyPath = JoinWide(kEventSourceRoot, sourceName, u"", TAG_EVENT_KEY, &keyBytes);
    if (!keyPath) return FALSE;
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, keyPath);
    HANDLE key = nullptr;
    NTSTATUS status = RegistryOpen(&path, &key);
    ExFreePoolWithTag(keyPath, TAG_EVENT_KEY);
    if (!NT_SUCCESS(status)) return FALSE;
    // A start that failed half-way left the key without its values: whatever is missing is written now.
    BOOLEAN ok = TRUE;
    if (!RegistryHasValue(key, u"EventMessageFile")) {
        PWSTR file = JoinWide(kMessageFileRoot, fileBaseName, u".sys", TAG_EVENT_FILE, &fileBytes);
        ok = file && NT_SUCCESS(RegistryWrite(key, u"EventMessageFile", REG_EXPAND_SZ, file, fileBytes));
        if (file) ExFreePoolWithTag(file, TAG_EVENT_FILE);
    }
    if (ok && !RegistryHasValue(key, u"TypesSupported")) {
        ULONG types = 7;
        ok = NT_SUCCESS(RegistryWrite(key, u"TypesSupported", REG_DWORD, &types, sizeof types));
    }
    RegistryClose(key);
    return ok;
}

BOOLEAN WriteEventLog(NTSTATUS messageId, const void* dumpData, UCHAR dumpSize, UNICODE_STRING strings[],
                      USHORT count) {
    if (!EventLogOn()) return TRUE;
    const ULONG headerSize = sizeof(IO_ERROR_LOG_PACKET);
    const ULONG stringOffset = FIELD_OFFSET(IO_ERROR_LOG_PACKET, DumpData) + dumpSize;
    ULONG size = headerSize + dumpSize;
    USHORT counted = 0;
    for (; counted < count; ++counted) {
        const ULONG next = size + strings[counted].Length + sizeof(WCHAR);
        if (next > ERROR_LOG_MAXIMUM_SIZE) {
            NBR_TRACE(DBG_EVENT_LOG, "entry of %u bytes cut to %u\n", unsigned(next), unsigned(ERROR_LOG_MAXIMUM_SIZE));
            size = ERROR_LOG_MAXIMUM_SIZE;
            ++counted;  // the string that crosses the limit is cut, not dropped
            break;
        }
        size = next;
    }
    if (stringOffset + sizeof(WCHAR) > ERROR_LOG_MAXIMUM_SIZE) return FALSE;
    auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(g_NbrExtension->DriverObject, UCHAR(size)));
    if (!entry) {
        NBR_TRACE(DBG_EVENT_LOG, "IoAllocateErrorLogEntry(%u) FAILED\n", unsigned(size));
        return FALSE;
    }
    entry->DumpDataSize = dumpSize;
    entry->StringOffset = USHORT(stringOffset);
    entry->ErrorCode = messageId;
    if (dumpSize) RtlCopyMemory(entry->DumpData, dumpData, dumpSize);
    auto* bytes = reinterpret_cast<UCHAR*>(entry);
    ULONG at = stringOffset;
    USHORT written = 0;
    for (; written < counted && at + sizeof(WCHAR) <= size; ++written) {
        // Every string ends in a NUL inside the entry, the last one cut when it does not fit.
        const UNICODE_STRING& string = strings[written];
        const ULONG room = size - at - sizeof(WCHAR);
        const ULONG length = string.Length < room ? string.Length : room & ~1u;
        RtlCopyMemory(bytes + at, string.Buffer, length);
        bytes[at + length] = bytes[at + length + 1] = 0;
        at += length + sizeof(WCHAR);
    }
    entry->NumberOfStrings = written;
    IoWriteErrorLogEntry(entry);
    return TRUE;
}

void WriteAllocationFailure(const char* routine) {
    if (!WriteEventLog(DRIVER_MSG_ALLOCATION_FAILURE, nullptr, 0, nullptr, 0))
        NBR_TRACE_IN(routine, DBG_FAILURE, "WriteEventLog(DRIVER_MSG_ALLOCATION_FAILURE) FAILED\n");
}
