// The kernel's registry calls over the machine's registry: "\REGISTRY\MACHINE" is HKLM, "\REGISTRY\USER" HKU.
#include <vector>

#include "executive.h"
#include "win/text.h"

using namespace win::kernel;

namespace {

std::u16string textOf(PCUNICODE_STRING string) {
    if (!string || !string->Buffer) return {};
    return std::u16string(string->Buffer, string->Length / sizeof(WCHAR));
}

NTSTATUS statusOfRegistryError(LONG error) {
    switch (error) {
    case ERROR_SUCCESS: return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
    case ERROR_INVALID_PARAMETER: return STATUS_INVALID_PARAMETER;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return STATUS_INSUFFICIENT_RESOURCES;
    case ERROR_KEY_DELETED: return STATUS_DELETE_PENDING;
    default: return STATUS_UNSUCCESSFUL;
    }
}

// The root key and the path below it of an object name, relative to a key handle or absolute.
NTSTATUS resolveKeyName(POBJECT_ATTRIBUTES attributes, HKEY& root, std::u16string& path) {
    if (!attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    path = textOf(attributes->ObjectName);
    if (attributes->RootDirectory) {
        auto entry = lookupKernelHandle(attributes->RootDirectory);
        auto key = entry ? std::get_if<HKEY>(&*entry) : nullptr;
        if (!key) return STATUS_INVALID_HANDLE;
        root = *key;
        return STATUS_SUCCESS;
    }
    struct Root {
        std::u16string_view prefix;
        HKEY key;
    };
    const Root roots[] = {{u"\\REGISTRY\\MACHINE", HKEY_LOCAL_MACHINE}, {u"\\REGISTRY\\USER", HKEY_USERS}};
    for (const Root& candidate : roots) {
        std::u16string_view name(path);
        if (name.size() < candidate.prefix.size() ||
            !win::equalNoCase(name.substr(0, candidate.prefix.size()), candidate.prefix))
            continue;
        name.remove_prefix(candidate.prefix.size());
        if (!name.empty() && name.front() != u'\\') continue;
        while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
        while (!name.empty() && name.back() == u'\\') name.remove_suffix(1);
        root = candidate.key;
        path = std::u16string(name);
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_PATH_NOT_FOUND;
}

HKEY keyOf(HANDLE handle) {
    auto entry = lookupKernelHandle(handle);
    auto key = entry ? std::get_if<HKEY>(&*entry) : nullptr;
    return key ? *key : nullptr;
}

}  // namespace

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes) {
    HKEY root = nullptr;
    std::u16string path;
    if (NTSTATUS status = resolveKeyName(attributes, root, path); !NT_SUCCESS(status)) return status;
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(root, path.c_str(), 0, desiredAccess, &key);
    if (error != ERROR_SUCCESS) return statusOfRegistryError(error);
    *keyHandle = insertKernelHandle(key);
    return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes, ULONG,
                     PUNICODE_STRING, ULONG createOptions, PULONG disposition) {
    HKEY root = nullptr;
    std::u16string path;
    if (NTSTATUS status = resolveKeyName(attributes, root, path); !NT_SUCCESS(status)) return status;
    HKEY key = nullptr;
    DWORD created = 0;
    LONG error = RegCreateKeyExW(root, path.c_str(), 0, nullptr, createOptions, desiredAccess, nullptr, &key, &created);
    if (error != ERROR_SUCCESS) return statusOfRegistryError(error);
    if (disposition) *disposition = created;
    *keyHandle = insertKernelHandle(key);
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS informationClass,
                         PVOID information, ULONG length, PULONG resultLength) {
    HKEY key = keyOf(keyHandle);
    if (!key) return STATUS_INVALID_HANDLE;
    std::u16string name = textOf(valueName);
    DWORD type = 0;
    std::vector<BYTE> data;
    for (;;) {
        DWORD size = 0;
        LONG error = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (error != ERROR_SUCCESS) return statusOfRegistryError(error);
        data.resize(size);
        error = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
        if (error == ERROR_MORE_DATA) continue;  // changed between the two reads
        if (error != ERROR_SUCCESS) return statusOfRegistryError(error);
        data.resize(size);
        break;
    }
    auto dataLength = static_cast<ULONG>(data.size());
    auto nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    auto out = static_cast<BYTE*>(information);
    switch (informationClass) {
    case KeyValuePartialInformation: {
        constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        *resultLength = header + dataLength;
        if (length < header) return STATUS_BUFFER_TOO_SMALL;
        auto partial = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(information);
        partial->TitleIndex = 0;
        partial->Type = type;
        partial->DataLength = dataLength;
        if (length < header + dataLength) return STATUS_BUFFER_OVERFLOW;
        std::memcpy(out + header, data.data(), dataLength);
        return STATUS_SUCCESS;
    }
    case KeyValueBasicInformation: {
        constexpr ULONG header = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        *resultLength = header + nameBytes;
        if (length < header) return STATUS_BUFFER_TOO_SMALL;
        auto basic = static_cast<KEY_VALUE_BASIC_INFORMATION*>(information);
        basic->TitleIndex = 0;
        basic->Type = type;
        basic->NameLength = nameBytes;
        if (length < header + nameBytes) return STATUS_BUFFER_OVERFLOW;
        std::memcpy(out + header, name.data(), nameBytes);
        return STATUS_SUCCESS;
    }
    case KeyValueFullInformation: {
        constexpr ULONG header = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        ULONG dataOffset = (header + nameBytes + 7) & ~7u;
        *resultLength = dataOffset + dataLength;
        if (length < header) return STATUS_BUFFER_TOO_SMALL;
        auto full = static_cast<KEY_VALUE_FULL_INFORMATION*>(information);
        full->TitleIndex = 0;
        full->Type = type;
        full->DataOffset = dataOffset;
        full->DataLength = dataLength;
        full->NameLength = nameBytes;
        if (length < dataOffset + dataLength) return STATUS_BUFFER_OVERFLOW;
        std::memcpy(out + header, name.data(), nameBytes);
        std::memcpy(out + dataOffset, data.data(), dataLength);
        return STATUS_SUCCESS;
    }
    }
    return STATUS_INVALID_INFO_CLASS;
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize) {
    HKEY key = keyOf(keyHandle);
    if (!key) return STATUS_INVALID_HANDLE;
    std::u16string name = textOf(valueName);
    return statusOfRegistryError(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), dataSize));
}

NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName) {
    HKEY key = keyOf(keyHandle);
    if (!key) return STATUS_INVALID_HANDLE;
    std::u16string name = textOf(valueName);
    return statusOfRegistryError(RegDeleteValueW(key, name.c_str()));
}
