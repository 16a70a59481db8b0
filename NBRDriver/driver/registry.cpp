// The driver's registry routines and its parameters.
#include "nbr.h"

namespace {

WCHAR kParametersKey[] = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\NBR\\Parameters\\";
WCHAR kTcpipParametersKey[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

size_t WideLength(PCWSTR text) {
    size_t length = 0;
    while (text[length]) ++length;
    return length;
}

// The first string of a REG_MULTI_SZ as narrow pool text, or the default when the value is missing or of
// another type. A failed conversion fails.
NTSTATUS ReadFirstString(HANDLE key, PCWSTR name, const char* fallback, char** text) {
    PWSTR value = nullptr;
    if (NT_SUCCESS(RegistryReadString(key, name, &value, REG_MULTI_SZ))) {
        UNICODE_STRING wide;
        RtlInitUnicodeString(&wide, value);
        ANSI_STRING narrow{};
        NTSTATUS status = RtlUnicodeStringToAnsiString(&narrow, &wide, TRUE);
        ExFreePoolWithTag(value, TAG_REGISTRY_TEXT);
        if (!NT_SUCCESS(status)) return status;
        *text = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, narrow.Length + 1u, TAG_REGISTRY_TEXT));
        if (*text) {
            RtlCopyMemory(*text, narrow.Buffer, narrow.Length);
            (*text)[narrow.Length] = 0;
        }
        RtlFreeAnsiString(&narrow);
    } else {
        *text = NbrDuplicateText(fallback, NonPagedPool, TAG_REGISTRY_TEXT);
    }
    if (!*text) {
        WriteAllocationFailure("GetRegSettings");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NBR_TRACE_IN("GetRegSettings", DBG_CALLS, "%ws = %s\n", name, *text);
    return STATUS_SUCCESS;
}

// A DWORD parameter; a missing value, another type, or a value outside [minimum, maximum] keeps the default,
// and one above ceiling is taken as ceiling.
void ReadParameter(HANDLE key, PCWSTR name, ULONG fallback, ULONG minimum, ULONG maximum, ULONG* value,
                   ULONG ceiling = 0xFFFFFFFF) {
    ULONG read = fallback;
    if (!NT_SUCCESS(RegistryReadDword(key, name, &read)) || read < minimum || read > maximum) read = fallback;
    if (read > ceiling) read = ceiling;
    *value = read;
    NBR_TRACE_IN("GetRegSettings", DBG_CALLS, "%ws = %u\n", name, unsigned(read));
}

}  // namespace

char* NbrDuplicateText(const char* text, POOL_TYPE pool, ULONG tag) {
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(ExAllocatePoolWithTag(pool, length + 1, tag));
    if (copy) RtlCopyMemory(copy, text, length + 1);
    return copy;
}

NTSTATUS RtlConcatUnicodeString(PUNICODE_STRING out, PCUNICODE_STRING a, PCUNICODE_STRING b) {
    const ULONG size = ULONG(a->Length) + b->Length + sizeof(WCHAR);
    if (size > 0xFFFF) return STATUS_NAME_TOO_LONG;
    out->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, size, TAG_JOINED_PATH));
    if (!out->Buffer) {
        WriteAllocationFailure(__func__);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    out->MaximumLength = USHORT(size);
    out->Length = 0;
    RtlAppendUnicodeStringToString(out, a);
    RtlAppendUnicodeStringToString(out, b);
    out->Buffer[out->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryOpen(PUNICODE_STRING path, HANDLE* key) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr);
}

void RegistryClose(HANDLE key) { ZwClose(key); }

BOOLEAN RegistryHasValue(HANDLE key, PCWSTR name) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, nullptr, 0, &needed);
    return status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW || NT_SUCCESS(status);
}

NTSTATUS RegistryReadDword(HANDLE key, PCWSTR name, ULONG* value) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONG)];
    ULONG length = 0;
    NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, sizeof buffer, &length);
    if (!NT_SUCCESS(status)) return status;
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    if (info->Type == REG_DWORD && info->DataLength == sizeof(ULONG)) RtlCopyMemory(value, info->Data, sizeof(ULONG));
    return status;
}

NTSTATUS RegistryReadString(HANDLE key, PCWSTR name, PWSTR* text, ULONG requiredType) {
    *text = nullptr;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) return status;
    // Two extra NUL characters terminate a text stored without its own.
    const ULONG size = needed + 2 * sizeof(WCHAR);
    auto* info =
        static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, size, TAG_REGISTRY_TEXT));
    if (!info) {
        WriteAllocationFailure(__func__);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(info, size);
    status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, needed, &needed);
    if (NT_SUCCESS(status) && info->Type != requiredType) status = STATUS_OBJECT_TYPE_MISMATCH;
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(info, TAG_REGISTRY_TEXT);
        return status;
    }
    const ULONG dataLength = info->DataLength;
    RtlMoveMemory(info, info->Data, dataLength);
    RtlZeroMemory(reinterpret_cast<UCHAR*>(info) + dataLength, size - dataLength);
    *text = reinterpret_cast<PWSTR>(info);
    return STATUS_SUCCESS;
}

NTSTATUS RegistryWrite(HANDLE key, PCWSTR name, ULONG type, PVOID data, ULONG size) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwSetValueKey(key, &valueName, 0, type, data, size);
}

NTSTATUS SetNbrParamValue(PCWSTR name, ULONG type, PVOID data, ULONG size) {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, kParametersKey);
    HANDLE key = nullptr;
    NTSTATUS status = RegistryOpen(&path, &key);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE(DBG_FAILURE, "RegistryOpen(%wZ) FAILED[%08x]\n", &path, unsigned(status));
        return status;
    }
    NTSTATUS written = RegistryWrite(key, name, type, data, size);
    if (!NT_SUCCESS(written)) NBR_TRACE(DBG_FAILURE, "RegistryWrite(%ws) FAILED[%08x]\n", name, unsigned(written));
    RegistryClose(key);
    return status;
}

NTSTATUS GetRegSettings(NbrDriverExtension* extension, PUNICODE_STRING registryPath) {
    UNICODE_STRING suffix, path;
    RtlInitUnicodeString(&suffix, u"\\Parameters");
    NTSTATUS status = RtlConcatUnicodeString(&path, registryPath, &suffix);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE(DBG_FAILURE, "RtlConcatUnicodeString() FAILED[%08x]\n", unsigned(status));
        return status;
    }
    HANDLE key = nullptr;
    status = RegistryOpen(&path, &key);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE(DBG_FAILURE, "RegistryOpen(%wZ): FAIL\n", &path);
        ExFreePoolWithTag(path.Buffer, TAG_JOINED_PATH);
        return status;
    }
    ExFreePoolWithTag(path.Buffer, TAG_JOINED_PATH);
    status = ReadFirstString(key, u"Platform", "Win2000 Server", &extension->Platform);
    if (NT_SUCCESS(status)) status = ReadFirstString(key, u"Version", "NBR v1.0", &extension->Version);
    if (NT_SUCCESS(status)) {
        ULONG debugLevel;
        ReadParameter(key, u"Capabilities", 0x10, 0, 0xFFFFFFFF, &extension->Capabilities);
        ReadParameter(key, u"DebugLevel", 0xFFFFFFFF, 0, 0xFFFFFFFF, &debugLevel);
        extension->DebugLevel = debugLevel;
        ReadParameter(key, u"RunMode", 3, 0, 0xFFFFFFFF, &extension->RunMode);
        ReadParameter(key, u"TransmitFrequency", 60, 1, NBR_MAX_INTERVAL, &extension->TransmitFrequency);
        ReadParameter(key, u"HoldTime", 60, 1, 0xFFFFFFFF, &extension->HoldTime, NBR_MAX_HOLD_TIME);
        ReadParameter(key, u"EventLog", 0, 0, 0xFFFFFFFF, &extension->EventLog);
    }
    RegistryClose(key);
    return status;
}

NTSTATUS IpGetHostAndDomainName(char** deviceId) {
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, kTcpipParametersKey);
    HANDLE key = nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
    if (!NT_SUCCESS(status)) {
        NBR_TRACE(DBG_FAILURE, "RegistryOpen() FAILED[%08x]\n", unsigned(status));
        return status;
    }
    PWSTR host = nullptr, domain = nullptr;
    status = RegistryReadString(key, u"Hostname", &host, REG_SZ);
    if (!NT_SUCCESS(status)) NBR_TRACE(DBG_FAILURE, "RegistryReadString(HostName) FAILED[%08x]\n", unsigned(status));
    if (NT_SUCCESS(status)) {
        status = RegistryReadString(key, u"Domain", &domain, REG_SZ);
        if (!NT_SUCCESS(status)) NBR_TRACE(DBG_FAILURE, "RegistryReadString(Domain) FAILED[%08x]\n", unsigned(status));
    }
    RegistryClose(key);
    char* text = nullptr;
    if (NT_SUCCESS(status)) {
        const size_t size = WideLength(host) + WideLength(domain) + 2;
        text = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, size, TAG_DEVICE_ID));
        if (text) {
            RtlStringCbPrintfA(text, size, "%wS.%wS", host, domain);
        } else {
            WriteAllocationFailure(__func__);
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (host) ExFreePoolWithTag(host, TAG_REGISTRY_TEXT);
    if (domain) ExFreePoolWithTag(domain, TAG_REGISTRY_TEXT);
    if (!NT_SUCCESS(status)) return status;
    // The new text replaces the old one under the lock that frame builds take.
    NbrDriverExtension* extension = g_NbrExtension;
    KIRQL irql;
    KeAcquireSpinLock(&extension->TextLock, &irql);
    char* old = *deviceId;
    *deviceId = text;
    KeReleaseSpinLock(&extension->TextLock, irql);
    if (old) ExFreePoolWithTag(old, TAG_DEVICE_ID);
    return STATUS_SUCCESS;
}
