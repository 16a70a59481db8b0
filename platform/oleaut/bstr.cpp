// BSTR: UTF-16 text behind a 4-byte byte-length prefix, followed by a 2-byte terminator.
#include <cstdlib>
#include <cstring>

#include "win/oleaut.h"

namespace {

// The block starts 8 bytes before the text so the text stays 8-byte aligned;
// the byte length sits in the 4 bytes just before the text.
constexpr size_t kHeader = 8;

BSTR allocateBytes(const void* source, UINT byteLength) {
    auto* block = static_cast<BYTE*>(std::malloc(kHeader + size_t{byteLength} + sizeof(OLECHAR)));
    if (!block) return nullptr;
    BYTE* text = block + kHeader;
    std::memcpy(text - sizeof(UINT), &byteLength, sizeof(UINT));
    if (source)
        std::memcpy(text, source, byteLength);
    else
        std::memset(text, 0, byteLength);
    text[byteLength] = 0;
    text[byteLength + 1] = 0;
    return reinterpret_cast<BSTR>(text);
}

UINT textLength(const OLECHAR* text) {
    UINT length = 0;
    while (text[length]) ++length;
    return length;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    return text ? SysAllocStringLen(text, textLength(text)) : nullptr;
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    return allocateBytes(text, length * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteLength) {
    return allocateBytes(bytes, byteLength);
}

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
    if (!target) return FALSE;
    BSTR replacement = SysAllocString(text);
    if (text && !replacement) return FALSE;
    SysFreeString(*target);
    *target = replacement;
    return TRUE;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
    if (!target) return FALSE;
    BSTR replacement = SysAllocStringLen(text, length);
    if (!replacement) return FALSE;
    if (!text && *target) {
        UINT kept = SysStringLen(*target) < length ? SysStringLen(*target) : length;
        std::memcpy(replacement, *target, kept * sizeof(OLECHAR));
    }
    SysFreeString(*target);
    *target = replacement;
    return TRUE;
}

void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<BYTE*>(text) - kHeader);
}

UINT SysStringByteLen(BSTR text) {
    if (!text) return 0;
    UINT byteLength;
    std::memcpy(&byteLength, reinterpret_cast<const BYTE*>(text) - sizeof(UINT), sizeof(UINT));
    return byteLength;
}

UINT SysStringLen(BSTR text) {
    return SysStringByteLen(text) / sizeof(OLECHAR);
}
