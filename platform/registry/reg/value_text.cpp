/*
 * Converts registry value data between raw bytes and the text reg shows and takes. typeName and
 * parseTypeName look up one shared table of type names. displayData formats bytes per type, and
 * parseData builds bytes from text, holding strings as UTF-16 with terminators and numbers as
 * little-endian bytes, except REG_DWORD_BIG_ENDIAN.
 */
#include "value_text.h"

#include <cstring>

#include "win/text.h"

namespace reg {
namespace {

struct TypeEntry {
    DWORD type;
    std::u16string_view name;
};
// Types missing from this table print as REG_UNKNOWN and are not accepted by parseTypeName.
constexpr TypeEntry types[] = {
    {REG_NONE, u"REG_NONE"},         {REG_SZ, u"REG_SZ"},       {REG_EXPAND_SZ, u"REG_EXPAND_SZ"},
    {REG_BINARY, u"REG_BINARY"},     {REG_DWORD, u"REG_DWORD"}, {REG_DWORD_BIG_ENDIAN, u"REG_DWORD_BIG_ENDIAN"},
    {REG_MULTI_SZ, u"REG_MULTI_SZ"}, {REG_QWORD, u"REG_QWORD"},
};

// Missing bytes count as zero: {0x34, 0x12} read as four bytes gives 0x1234.
uint64_t littleEndian(const std::vector<BYTE>& data, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes && i < data.size(); ++i) value |= uint64_t{data[i]} << (8 * i);
    return value;
}

std::u16string hexDigits(const std::vector<BYTE>& data) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (BYTE byte : data) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

std::optional<uint64_t> parseNumber(std::u16string_view text, uint64_t limit) {
    int base = 10;
    // 0x needs a digit after it, so "0x" alone is read as decimal and fails on the x.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char16_t c : text) {
        int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                       : c >= u'A' && c <= u'F' ? c - u'A' + 10 : 99;
        // A digit outside the base is refused first, and the overflow test then runs before
        // multiplying. With limit 0xFF, value 0x10 and digit 0, (255 - 0) / 16 is 15, so "0x100"
        // is refused.
        if (digit >= base || value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

std::vector<BYTE> numberBytes(uint64_t value, size_t bytes, bool bigEndian) {
    std::vector<BYTE> data(bytes);
    // 0x12345678 in four bytes gives 78 56 34 12, or 12 34 56 78 big-endian.
    for (size_t i = 0; i < bytes; ++i) data[bigEndian ? bytes - 1 - i : i] = static_cast<BYTE>(value >> (8 * i));
    return data;
}

}  // namespace

std::u16string typeName(DWORD type) {
    for (const TypeEntry& entry : types)
        if (entry.type == type) return std::u16string(entry.name);
    return u"REG_UNKNOWN";
}

std::optional<DWORD> parseTypeName(std::u16string_view name) {
    for (const TypeEntry& entry : types)
        if (win::equalNoCase(entry.name, name)) return entry.type;
    return std::nullopt;
}

DWORD dwordOf(const std::vector<BYTE>& data) { return static_cast<DWORD>(littleEndian(data, 4)); }

std::vector<BYTE> utf16Bytes(std::u16string_view text) {
    auto* first = reinterpret_cast<const BYTE*>(text.data());
    // The bytes are in the machine's order for char16_t, with no terminator added.
    return std::vector<BYTE>(first, first + text.size() * sizeof(char16_t));
}

std::u16string textOf(const std::vector<BYTE>& data) {
    // An odd last byte is dropped; embedded NULs stay.
    std::u16string text(data.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
    return text;
}

std::u16string displayData(DWORD type, const std::vector<BYTE>& data) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::u16string text = textOf(data);
        // Shown up to the first NUL, or whole when there is none.
        return text.substr(0, text.find(u'\0'));
    }
    case REG_MULTI_SZ: {
        std::u16string text = textOf(data);
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        std::u16string shown;
        for (char16_t c : text) shown += c ? std::u16string(1, c) : std::u16string(u"\\0");
        return shown;
    }
    case REG_DWORD:
        return win::toUtf16(win::format("0x%x", dwordOf(data)));
    case REG_DWORD_BIG_ENDIAN: {
        DWORD value = 0;
        // The first byte is the most significant, and fewer than four bytes give a smaller number:
        // {0x12, 0x34} shows 0x1234.
        for (size_t i = 0; i < 4 && i < data.size(); ++i) value = (value << 8) | data[i];
        return win::toUtf16(win::format("0x%x", value));
    }
    case REG_QWORD:
        return win::toUtf16(win::format("0x%llx", static_cast<unsigned long long>(littleEndian(data, 8))));
    default:
        return hexDigits(data);
    }
}

std::optional<std::vector<BYTE>> parseData(DWORD type, std::u16string_view text, std::u16string_view separator) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return utf16Bytes(std::u16string(text) + u'\0');
    case REG_MULTI_SZ: {
        std::u16string items;
        while (!text.empty()) {
            // Items are split at separator and each gets a NUL, then one more ends the list: "a|b"
            // with separator "|" gives a NUL b NUL NUL, and empty text gives a lone NUL.
            size_t end = text.find(separator);
            items += text.substr(0, end);
            items += u'\0';
            if (end == std::u16string_view::npos) break;
            text.remove_prefix(end + separator.size());
        }
        items += u'\0';
        return utf16Bytes(items);
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
        if (auto value = parseNumber(text, 0xFFFFFFFFull)) return numberBytes(*value, 4, type == REG_DWORD_BIG_ENDIAN);
        return std::nullopt;
    case REG_QWORD:
        if (auto value = parseNumber(text, ~0ull)) return numberBytes(*value, 8, false);
        return std::nullopt;
    default: {
        // Binary and any other type take two hex digits per byte, in either case: "0a1F" gives 0a
        // 1f, and an odd count is refused.
        if (text.size() % 2) return std::nullopt;
        std::vector<BYTE> bytes;
        for (size_t i = 0; i < text.size(); i += 2) {
            auto byte = parseNumber(u"0x" + std::u16string(text.substr(i, 2)), 0xFF);
            if (!byte) return std::nullopt;
            bytes.push_back(static_cast<BYTE>(*byte));
        }
        return bytes;
    }
    }
}

}  // namespace reg
