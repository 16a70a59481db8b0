/*
 * Converts between registry keys and .reg script text. Export walks a key tree with exportKey,
 * writing a [key] line and one valueLine per value, with hexLine producing wrapped hex data.
 * Import joins continuation lines with logicalLines and checks the header. It then runs line by
 * line: [key] and [-key] sections open or delete keys, and every other line goes to
 * applyValueLine, which writes to the key the last section opened. encodeScriptFile and
 * decodeScriptFile turn script text into file bytes and back.
 */
#include "reg_script.h"

#include <optional>
#include <vector>

#include "key_contents.h"
#include "value_text.h"
#include "win/text.h"

namespace reg {
namespace {

constexpr std::u16string_view header = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view oldHeader = u"REGEDIT4";
constexpr size_t lineWidth = 80;

// Each backslash and double quote gets a backslash before it, which readQuoted undoes: a"b\c
// becomes "a\"b\\c".
std::u16string quoted(std::u16string_view text) {
    std::u16string out = u"\"";
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"') out += u'\\';
        out += c;
    }
    return out + u"\"";
}

// Data that reads back as the same bytes from a "..." string: one terminator, at the end.
bool isPlainString(const std::vector<BYTE>& data) {
    // textOf drops an odd last byte, hence the size check. u"ab\0" passes, while u"a\0b\0" or text
    // without a terminator fails and is written as hex(1) instead.
    std::u16string text = textOf(data);
    return data.size() % 2 == 0 && !text.empty() && text.find(u'\0') == text.size() - 1;
}

// Bytes become lowercase two-digit pairs joined by commas, with none after the last. Once the line
// measured from lineStart passes 75 characters, a backslash, CRLF and a two-space indent are
// added; lineStart points at that indent so it counts toward the next line's width.
std::u16string hexLine(std::u16string prefix, const std::vector<BYTE>& data) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string line = std::move(prefix);
    size_t lineStart = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        line += digits[data[i] >> 4];
        line += digits[data[i] & 0xF];
        if (i + 1 == data.size()) break;
        line += u',';
        if (line.size() - lineStart > lineWidth - 5) {
            line += u"\\\r\n  ";
            lineStart = line.size() - 2;
        }
    }
    return line;
}

std::u16string valueLine(const ValueEntry& value) {
    std::u16string line = value.name.empty() ? u"@=" : quoted(value.name) + u"=";
    if (value.type == REG_SZ && isPlainString(value.data)) {
        std::u16string text = textOf(value.data);
        text.pop_back();
        return line + quoted(text);
    }
    if (value.type == REG_DWORD && value.data.size() == 4)
        return line + win::toUtf16(win::format("dword:%08x", dwordOf(value.data)));
    if (value.type == REG_BINARY) return hexLine(line + u"hex:", value.data);
    // Other types carry their type number in lowercase hex, so REG_MULTI_SZ (7) gives hex(7):.
    return hexLine(line + win::toUtf16(win::format("hex(%x):", value.type)), value.data);
}

// Each key is opened afresh from its root and path. Sections follow depth first in readSubKeys
// order, and the first error stops the walk, leaving script partly built.
LONG exportKey(const KeyName& key, std::u16string& script) {
    OpenedKey opened;
    if (LONG error = opened.open(key.root, key.path, KEY_READ)) return error;
    std::vector<ValueEntry> values;
    std::vector<std::u16string> subKeys;
    if (LONG error = readValues(opened.get(), values)) return error;
    if (LONG error = readSubKeys(opened.get(), subKeys)) return error;
    script.append(u"[").append(key.display()).append(u"]\r\n");
    for (const ValueEntry& value : values) script += valueLine(value) + u"\r\n";
    script += u"\r\n";
    for (const std::u16string& name : subKeys)
        if (LONG error = exportKey(key.child(name), script)) return error;
    return ERROR_SUCCESS;
}

// ---- Reading scripts ---------------------------------------------------------------------------

// The logical lines of a script: continuation lines ("...,\" then "  ...") joined.
std::vector<std::u16string> logicalLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::u16string pending;
    while (!text.empty()) {
        size_t end = text.find(u'\n');
        std::u16string_view line = text.substr(0, end);
        text.remove_prefix(end == std::u16string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.back() == u'\r' || line.back() == u' ' || line.back() == u'\t'))
            line.remove_suffix(1);
        // Leading blanks are removed only from continuation lines, which hexLine indents by two
        // spaces.
        if (!pending.empty())
            while (!line.empty() && (line.front() == u' ' || line.front() == u'\t')) line.remove_prefix(1);
        pending += line;
        // A trailing backslash joins the next physical line unless this was the last one. Blank
        // lines are kept as empty entries, which importScript skips.
        if (!pending.empty() && pending.back() == u'\\' && !text.empty()) {
            pending.pop_back();
            continue;
        }
        lines.push_back(std::move(pending));
        pending.clear();
    }
    if (!pending.empty()) lines.push_back(std::move(pending));
    return lines;
}

// A "..." string at the start of text, unescaped; `rest` is what follows it.
std::optional<std::u16string> readQuoted(std::u16string_view text, std::u16string_view& rest) {
    if (text.empty() || text.front() != u'"') return std::nullopt;
    std::u16string out;
    for (size_t i = 1; i < text.size(); ++i) {
        // A backslash takes the next character literally, and one at the very end is kept as it
        // is. Without a closing quote the result is nullopt and rest is left unchanged.
        if (text[i] == u'\\' && i + 1 < text.size()) {
            out += text[++i];
        } else if (text[i] == u'"') {
            rest = text.substr(i + 1);
            return out;
        } else {
            out += text[i];
        }
    }
    return std::nullopt;
}

std::optional<std::vector<BYTE>> readHexBytes(std::u16string_view text) {
    std::u16string digits;
    for (char16_t c : text)
        if (c != u',' && c != u' ' && c != u'\t') digits += c;
    return parseData(REG_BINARY, digits, u"");
}

// The type and bytes of the data after '='; nullopt when malformed.
std::optional<ValueEntry> readData(std::u16string_view text) {
    std::u16string_view rest;
    // A quoted string is REG_SZ with a terminator added; text after the closing quote is not
    // examined.
    if (auto text16 = readQuoted(text, rest)) return ValueEntry{u"", REG_SZ, utf16Bytes(*text16 + u'\0')};
    if (text.substr(0, 6) == u"dword:") {
        // dword: digits are always hexadecimal and must fit 32 bits, so "dword:0000002a" gives
        // bytes 2a 00 00 00.
        auto bytes = parseData(REG_DWORD, u"0x" + std::u16string(text.substr(6)), u"");
        if (!bytes) return std::nullopt;
        return ValueEntry{u"", REG_DWORD, *bytes};
    }
    DWORD type = REG_BINARY;
    if (text.substr(0, 4) == u"hex(") {
        size_t close = text.find(u"):");
        // The type number is hexadecimal too, so "hex(7):" gives type 7; a missing "):" also ends
        // in nullopt.
        auto number = parseData(REG_DWORD, u"0x" + std::u16string(text.substr(4, close - 4)), u"");
        if (close == std::u16string_view::npos || !number) return std::nullopt;
        type = dwordOf(*number);
        text.remove_prefix(close + 2);
    } else if (text.substr(0, 4) == u"hex:") {
        text.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    auto bytes = readHexBytes(text);
    if (!bytes) return std::nullopt;
    return ValueEntry{u"", type, *bytes};
}

// REGEDIT4 scripts give hex string data in the ANSI code page.
void widenAnsiStrings(ValueEntry& value) {
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) return;
    value.data = utf16Bytes(win::toUtf16(std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                                          value.data.size())));
}

// The name is "@" for the default value or a quoted string, then optional spaces and "=". Syntax
// is checked before the key, so a well-formed line before any section or after a [-key] section
// fails here.
LONG applyValueLine(HKEY key, std::u16string_view line, bool ansiScript) {
    std::u16string name;
    std::u16string_view rest;
    if (!line.empty() && line.front() == u'@') {
        rest = line.substr(1);
    } else if (auto quotedName = readQuoted(line, rest)) {
        name = *quotedName;
    } else {
        return ERROR_BAD_FORMAT;
    }
    while (!rest.empty() && rest.front() == u' ') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != u'=') return ERROR_BAD_FORMAT;
    rest.remove_prefix(1);
    if (!key) return ERROR_BAD_FORMAT;
    // "=-" deletes the value; deleting one that is not there counts as success.
    if (rest == u"-") {
        LONG error = RegDeleteValueW(key, name.c_str());
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    auto value = readData(rest);
    if (!value) return ERROR_BAD_FORMAT;
    // Only hex data is widened in REGEDIT4 scripts; quoted strings are already UTF-16.
    if (ansiScript && rest.front() != u'"') widenAnsiStrings(*value);
    return RegSetValueExW(key, name.c_str(), 0, value->type, value->data.data(),
                          static_cast<DWORD>(value->data.size()));
}

}  // namespace

LONG exportScript(const KeyName& key, std::u16string& script) {
    script = std::u16string(header) + u"\r\n\r\n";
    return exportKey(key, script);
}

LONG importScript(std::u16string_view text) {
    std::vector<std::u16string> lines = logicalLines(text);
    size_t first = 0;
    while (first < lines.size() && lines[first].empty()) ++first;
    // Blank lines before the header are allowed; the header must then match exactly, with trailing
    // blanks already trimmed.
    if (first == lines.size() || (lines[first] != header && lines[first] != oldHeader)) return ERROR_BAD_FORMAT;
    OpenedKey current;
    for (size_t i = first + 1; i < lines.size(); ++i) {
        std::u16string_view line = lines[i];
        if (line.empty() || line.front() == u';') continue;
        if (line.front() == u'[') {
            if (line.back() != u']') return ERROR_BAD_FORMAT;
            // [-KEY] removes the key and its subtree. The brackets and the minus are cut off, so
            // "[-HKCU\X]" yields "HKCU\X".
            bool remove = line.size() > 1 && line[1] == u'-';
            auto key = parseKeyName(line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2)));
            if (!key) return ERROR_BAD_FORMAT;
            if (remove) {
                // current is closed first, so the value lines that follow fail until another
                // section opens a key; a key already absent is not an error.
                current.close();
                LONG error = RegDeleteTreeW(key->root, key->path.c_str());
                if (error && error != ERROR_FILE_NOT_FOUND) return error;
            } else if (LONG error = current.create(key->root, key->path)) {
                return error;
            }
            continue;
        }
        if (LONG error = applyValueLine(current.get(), line, lines[first] == oldHeader)) return error;
    }
    return ERROR_SUCCESS;
}

std::string encodeScriptFile(std::u16string_view script) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : script) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::u16string decodeScriptFile(const std::string& bytes) {
    // With the FF FE mark, bytes are read as little-endian pairs and an odd last byte is dropped;
    // otherwise the file is UTF-8, with or without its mark.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
        return text;
    }
    std::string_view utf8 = bytes;
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    return win::toUtf16(utf8);
}

}  // namespace reg
