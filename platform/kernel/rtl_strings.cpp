// Counted strings, conversions between them and bounded formatting (the ANSI code page is UTF-8).
#include <algorithm>
#include <climits>

#include "executive.h"
#include "win/text.h"

namespace {

constexpr ULONG kStringTag = 'R' | ('t' << 8) | ('l' << 16) | ('S' << 24);
constexpr size_t kMaxCountedBytes = 0xFFFE;

std::u16string_view viewOf(PCUNICODE_STRING string) {
    if (!string || !string->Buffer) return {};
    return {string->Buffer, string->Length / sizeof(WCHAR)};
}

// Copies as much of `text` as fits before a NUL into a buffer of `count` units; false when cut.
template <class Char>
bool copyBounded(Char* destination, size_t count, std::basic_string_view<Char> text) {
    if (count == 0) return false;
    size_t n = std::min(text.size(), count - 1);
    std::copy_n(text.data(), n, destination);
    destination[n] = 0;
    return n == text.size();
}

}  // namespace

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    size_t bytes = source ? std::min(wcslen(source) * sizeof(WCHAR), kMaxCountedBytes - 1) : 0;
    destination->Length = static_cast<USHORT>(bytes & ~size_t{1});
    destination->MaximumLength = source ? static_cast<USHORT>(destination->Length + sizeof(WCHAR)) : 0;
    destination->Buffer = const_cast<PWSTR>(source);
}

void RtlInitAnsiString(PANSI_STRING destination, PCSTR source) {
    size_t bytes = source ? std::min(std::strlen(source), kMaxCountedBytes - 1) : 0;
    destination->Length = static_cast<USHORT>(bytes);
    destination->MaximumLength = source ? static_cast<USHORT>(bytes + 1) : 0;
    destination->Buffer = const_cast<PCHAR>(source);
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    if (!source || !source->Buffer) {
        destination->Length = 0;
        return;
    }
    USHORT bytes = std::min(source->Length, destination->MaximumLength);
    bytes &= ~USHORT{1};
    std::memmove(destination->Buffer, source->Buffer, bytes);
    destination->Length = bytes;
    if (bytes + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[bytes / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    if (!source || source->Length == 0) return STATUS_SUCCESS;
    if (destination->Length + source->Length > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<BYTE*>(destination->Buffer) + destination->Length, source->Buffer, source->Length);
    destination->Length = static_cast<USHORT>(destination->Length + source->Length);
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
    UNICODE_STRING counted;
    RtlInitUnicodeString(&counted, source);
    return RtlAppendUnicodeStringToString(destination, &counted);
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    if (caseInsensitive) return win::compareNoCase(viewOf(a), viewOf(b));
    int result = viewOf(a).compare(viewOf(b));
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    return viewOf(a).size() == viewOf(b).size() && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive) {
    std::u16string_view head = viewOf(prefix), text = viewOf(string);
    if (head.size() > text.size()) return FALSE;
    text = text.substr(0, head.size());
    return caseInsensitive ? win::equalNoCase(head, text) : head == text;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
    std::string text = win::toUtf8(viewOf(source));
    if (text.size() >= kMaxCountedBytes) return STATUS_INVALID_PARAMETER;
    if (allocate) {
        destination->Buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, text.size() + 1, kStringTag));
        if (!destination->Buffer) return STATUS_NO_MEMORY;
        destination->MaximumLength = static_cast<USHORT>(text.size() + 1);
    } else if (text.size() + 1 > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(destination->Buffer, text.c_str(), text.size() + 1);
    destination->Length = static_cast<USHORT>(text.size());
    return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocate) {
    std::u16string text = source && source->Buffer ? win::toUtf16(std::string_view(source->Buffer, source->Length))
                                                   : std::u16string();
    size_t bytes = text.size() * sizeof(WCHAR);
    if (bytes >= kMaxCountedBytes) return STATUS_INVALID_PARAMETER;
    if (allocate) {
        destination->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
        if (!destination->Buffer) return STATUS_NO_MEMORY;
        destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes + sizeof(WCHAR) > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(destination->Buffer, text.c_str(), bytes + sizeof(WCHAR));
    destination->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

void RtlFreeAnsiString(PANSI_STRING string) {
    if (string->Buffer) ExFreePoolWithTag(string->Buffer, kStringTag);
    *string = {};
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
    if (string->Buffer) ExFreePoolWithTag(string->Buffer, kStringTag);
    *string = {};
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string) {
    if (base == 0) base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
    std::u16string digits;
    do {
        digits.insert(digits.begin(), u"0123456789ABCDEF"[value % base]);
        value /= base;
    } while (value);
    if ((digits.size() + 1) * sizeof(WCHAR) > string->MaximumLength) return STATUS_BUFFER_OVERFLOW;
    std::copy(digits.begin(), digits.end(), string->Buffer);
    string->Buffer[digits.size()] = 0;
    string->Length = static_cast<USHORT>(digits.size() * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, PULONG value) {
    std::u16string_view text = viewOf(string);
    while (!text.empty() && win::isSpace(text.front())) text.remove_prefix(1);
    bool negative = !text.empty() && text.front() == u'-';
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) text.remove_prefix(1);
    if (base == 0) {
        base = 10;
        if (text.size() > 1 && text[0] == u'0') {
            char16_t marker = text[1];
            if (marker == u'x') base = 16;
            else if (marker == u'o') base = 8;
            else if (marker == u'b') base = 2;
            if (base != 10) text.remove_prefix(2);
        }
    }
    if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
    ULONG result = 0;
    for (char16_t c : text) {
        ULONG digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                           : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99;
        if (digit >= base) break;
        result = result * base + digit;
    }
    *value = negative ? 0u - result : result;
    return STATUS_SUCCESS;
}

SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length) {
    auto left = static_cast<const BYTE*>(a), right = static_cast<const BYTE*>(b);
    return static_cast<SIZE_T>(std::mismatch(left, left + length, right).first - left);
}

// ---- Bounded formatting ------------------------------------------------------------------------
NTSTATUS RtlStringCbVPrintfA(PSTR destination, SIZE_T destinationBytes, PCSTR format, va_list arguments) {
    if (destinationBytes == 0 || destinationBytes > INT_MAX) return STATUS_INVALID_PARAMETER;
    std::string text = win::formatV(format, arguments);
    return copyBounded(destination, destinationBytes, std::string_view(text)) ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS RtlStringCbVPrintfW(PWSTR destination, SIZE_T destinationBytes, PCWSTR format, va_list arguments) {
    size_t count = destinationBytes / sizeof(WCHAR);
    if (count == 0 || destinationBytes > INT_MAX) return STATUS_INVALID_PARAMETER;
    std::u16string text = win::formatV(format, arguments);
    return copyBounded(destination, count, std::u16string_view(text)) ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS RtlStringCbPrintfA(PSTR destination, SIZE_T destinationBytes, PCSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    NTSTATUS status = RtlStringCbVPrintfA(destination, destinationBytes, format, arguments);
    va_end(arguments);
    return status;
}

NTSTATUS RtlStringCbPrintfW(PWSTR destination, SIZE_T destinationBytes, PCWSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    NTSTATUS status = RtlStringCbVPrintfW(destination, destinationBytes, format, arguments);
    va_end(arguments);
    return status;
}

NTSTATUS RtlStringCchPrintfW(PWSTR destination, SIZE_T destinationChars, PCWSTR format, ...) {
    va_list arguments;
    va_start(arguments, format);
    NTSTATUS status = RtlStringCbVPrintfW(destination, destinationChars * sizeof(WCHAR), format, arguments);
    va_end(arguments);
    return status;
}

NTSTATUS RtlStringCbCopyA(PSTR destination, SIZE_T destinationBytes, PCSTR source) {
    if (destinationBytes == 0) return STATUS_INVALID_PARAMETER;
    return copyBounded(destination, destinationBytes, win::view(source)) ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS RtlStringCbCopyW(PWSTR destination, SIZE_T destinationBytes, PCWSTR source) {
    size_t count = destinationBytes / sizeof(WCHAR);
    if (count == 0) return STATUS_INVALID_PARAMETER;
    return copyBounded(destination, count, win::view(source)) ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS RtlStringCbLengthA(PCSTR string, SIZE_T maxBytes, SIZE_T* length) {
    if (!string) return STATUS_INVALID_PARAMETER;
    size_t n = strnlen(string, maxBytes);
    if (n == maxBytes) return STATUS_INVALID_PARAMETER;
    if (length) *length = n;
    return STATUS_SUCCESS;
}

NTSTATUS RtlStringCbLengthW(PCWSTR string, SIZE_T maxBytes, SIZE_T* length) {
    if (!string) return STATUS_INVALID_PARAMETER;
    size_t count = maxBytes / sizeof(WCHAR);
    size_t n = wcsnlen(string, count);
    if (n == count) return STATUS_INVALID_PARAMETER;
    if (length) *length = n * sizeof(WCHAR);
    return STATUS_SUCCESS;
}
