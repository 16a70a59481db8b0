#include <cstring>
#include <optional>
#include <string>

#include "win/text.h"

namespace {

enum class CodePage { Utf8, Windows1252 };

std::optional<CodePage> codePage(UINT id) {
    switch (id) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
    case CP_UTF8: return CodePage::Utf8;
    case CP_1252: return CodePage::Windows1252;
    default: return std::nullopt;
    }
}

// Code page 1252 at 0x80..0x9F; every other byte is its own code point.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t from1252(unsigned char byte) { return byte >= 0x80 && byte < 0xA0 ? windows1252High[byte - 0x80] : byte; }

std::optional<char> to1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (windows1252High[i] == c) return static_cast<char>(0x80 + i);
    return std::nullopt;
}

// Well-formed text survives a round trip unchanged; anything replaced by U+FFFD does not.
bool wellFormed(std::string_view text) { return win::toUtf8(win::toUtf16(text)) == text; }
bool wellFormed(std::u16string_view text) { return win::toUtf16(win::toUtf8(text)) == text; }

template <class Char>
int deliver(const std::basic_string<Char>& text, Char* out, int outCount) {
    if (outCount == 0) return static_cast<int>(text.size());
    if (text.size() > static_cast<size_t>(outCount)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, text.data(), text.size() * sizeof(Char));
    return static_cast<int>(text.size());
}

template <class In, class Out>
bool validArguments(const In* in, int inCount, const Out* out, int outCount) {
    return in && inCount != 0 && inCount >= -1 && outCount >= 0 && (out || outCount == 0) &&
           static_cast<const void*>(in) != static_cast<const void*>(out);
}

// The longest prefix of whole characters that fits in `count` units.
size_t wholeCharacters(std::string_view text, size_t count) {
    if (text.size() <= count) return text.size();
    size_t n = count;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // back to a lead byte
    return n;
}

size_t wholeCharacters(std::u16string_view text, size_t count) {
    if (text.size() <= count) return text.size();
    return count > 0 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF ? count - 1 : count;
}

template <class Char>
size_t deliverCut(const std::basic_string<Char>& text, Char* destination, size_t count) {
    if (!destination) return text.size();
    size_t n = wholeCharacters(text, count);
    std::memcpy(destination, text.data(), n * sizeof(Char));
    if (n < count) destination[n] = 0;
    return n;
}


}  // namespace

UINT GetACP() { return CP_UTF8; }
UINT GetOEMCP() { return CP_UTF8; }

int MultiByteToWideChar(UINT codePageId, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount) {
    auto page = codePage(codePageId);
    if (!page || !validArguments(multiByte, multiByteCount, wide, wideCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::string_view in(multiByte, multiByteCount == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteCount));
    std::u16string text;
    if (*page == CodePage::Utf8) {
        if ((flags & MB_ERR_INVALID_CHARS) && !wellFormed(in)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        text = win::toUtf16(in);
    } else {
        for (char byte : in) text += from1252(static_cast<unsigned char>(byte));
    }
    return deliver(text, wide, wideCount);
}

int WideCharToMultiByte(UINT codePageId, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    auto page = codePage(codePageId);
    if (!page || !validArguments(wide, wideCount, multiByte, multiByteCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~(WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::u16string_view in(wide, wideCount == -1 ? wcslen(wide) + 1 : static_cast<size_t>(wideCount));
    std::string text;
    bool usedDefault = false;
    if (*page == CodePage::Utf8) {
        usedDefault = !wellFormed(in);  // lone surrogates become U+FFFD
        if (usedDefault && (flags & WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        text = win::toUtf8(in);
    } else {
        for (char16_t c : in) {
            auto byte = to1252(c);
            if (!byte) usedDefault = true;
            text += byte ? *byte : (defaultChar && *defaultChar ? *defaultChar : '?');
        }
    }
    int result = deliver(text, multiByte, multiByteCount);
    if (result && usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
    return result;
}

size_t wcstombs(char* destination, const WCHAR* source, size_t count) {
    return deliverCut(win::toUtf8(win::view(source)), destination, count);
}

size_t mbstowcs(WCHAR* destination, const char* source, size_t count) {
    return deliverCut(win::toUtf16(win::view(source)), destination, count);
}
