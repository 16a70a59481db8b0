// GUID creation and text forms, task memory.
#include <sys/random.h>

#include <cstdlib>
#include <cstring>

#include "guid_text.h"
#include "win/com.h"

namespace win::com {

// Builds the 38-character braced form: 8 hex digits for Data1, 4 each for Data2 and Data3, then 2
// per byte of Data4, with a hyphen after its second byte. Digits are upper case.
std::u16string guidText(REFGUID guid) {
    static const char digits[] = "0123456789ABCDEF";
    std::u16string text;
    text.reserve(38);
    auto hex = [&](uint64_t value, int count) {
        // Emits the most significant nibble first. For example, value 0x2B with count 2 shifts by
        // 4 and then 0, giving "2B".
        for (int i = count - 1; i >= 0; --i) text.push_back(static_cast<char16_t>(digits[(value >> (4 * i)) & 0xF]));
    };
    text.push_back(u'{');
    hex(guid.Data1, 8);
    text.push_back(u'-');
    hex(guid.Data2, 4);
    text.push_back(u'-');
    hex(guid.Data3, 4);
    text.push_back(u'-');
    hex(guid.Data4[0], 2);
    hex(guid.Data4[1], 2);
    text.push_back(u'-');
    for (int i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
    text.push_back(u'}');
    return text;
}

// Nothing is written to guid until every check has passed. Any failure returns false and leaves
// guid unchanged. Hex digits are accepted in either case.
bool parseGuid(std::u16string_view text, GUID& guid) {
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
    uint8_t bytes[16];
    size_t n = 0;
    // Each byte uses two characters, because the ++i below skips the low digit. The 32 digits
    // therefore fill exactly 16 bytes, and the four hyphen positions are skipped.
    for (size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != u'-') return false;
            continue;
        }
        auto digit = [](char16_t c) -> int {
            if (c >= u'0' && c <= u'9') return c - u'0';
            if (c >= u'a' && c <= u'f') return c - u'a' + 10;
            if (c >= u'A' && c <= u'F') return c - u'A' + 10;
            return -1;
        };
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[n++] = static_cast<uint8_t>(high << 4 | low);
        ++i;
    }
    // The first three fields are read big-endian in text order. This makes parseGuid(guidText(g))
    // give back g.
    guid.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return true;
}

}  // namespace win::com

using win::com::guidText;
using win::com::parseGuid;

// Fills 16 random bytes and fixes the version and variant bits. It then lays them out in the same
// field order as parseGuid. A short read from getrandom gives E_FAIL.
HRESULT CoCreateGuid(GUID* guid) {
    if (!guid) return E_INVALIDARG;
    uint8_t bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return E_FAIL;
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
    guid->Data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    guid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return S_OK;
}

// Needs 38 characters plus the terminator, so the buffer must hold 39. Returns 39 on success and 0
// when the buffer is null or too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int chars) {
    if (!buffer || chars < 39) return 0;
    std::u16string text = guidText(guid);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return 39;
}

// The text is allocated with CoTaskMemAlloc and must be freed with CoTaskMemFree.
static HRESULT allocatedText(std::u16string_view text, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.data(), text.size() * sizeof(OLECHAR));
    (*out)[text.size()] = 0;
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return allocatedText(guidText(clsid), text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return allocatedText(guidText(iid), text); }

// Null or empty text gives GUID_NULL with S_OK. Braced text is parsed. Any other text is looked up
// as a ProgID, and every failure of that lookup becomes CO_E_CLASSSTRING.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (!clsid) return E_INVALIDARG;
    if (!text || !*text) {
        *clsid = GUID_NULL;
        return S_OK;
    }
    if (text[0] == u'{') {
        if (parseGuid(text, *clsid)) return S_OK;
        *clsid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    HRESULT hr = CLSIDFromProgID(text, clsid);
    return FAILED(hr) ? CO_E_CLASSSTRING : hr;
}

// Only null text gives IID_NULL. Text that is not the braced form, including empty text, gives
// CO_E_IIDSTRING. ProgIDs are not accepted here.
HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (!iid) return E_INVALIDARG;
    if (!text) {
        *iid = IID_NULL;
        return S_OK;
    }
    if (parseGuid(text, *iid)) return S_OK;
    *iid = IID_NULL;
    return CO_E_IIDSTRING;
}

BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

// A request for zero bytes allocates one byte, so a successful call never returns null.
// CoTaskMemRealloc below does the same.
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes) { return std::realloc(memory, bytes ? bytes : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }
