#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "win/text.h"

namespace {

struct ParsedInteger {
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
    const WCHAR* end;  // the first character not used; the start when there were no digits
};

int digitValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

ParsedInteger parseInteger(const WCHAR* s, int base) {
    ParsedInteger result;
    result.end = s;
    if (!s || base < 0 || base == 1 || base > 36) return result;
    const WCHAR* p = s;
    while (win::isSpace(*p)) ++p;
    if (*p == u'+' || *p == u'-') result.negative = *p++ == u'-';
    bool hexPrefix = p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digitValue(p[2]) < 16;
    if ((base == 0 || base == 16) && hexPrefix) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = *p == u'0' ? 8 : 10;
    }
    const WCHAR* digits = p;
    for (int d; (d = digitValue(*p)) < base; ++p) {
        if (result.magnitude > (std::numeric_limits<uint64_t>::max() - d) / base) result.overflow = true;
        result.magnitude = result.magnitude * base + d;
    }
    if (p != digits) result.end = p;
    return result;
}

template <class Signed>
Signed toSigned(const ParsedInteger& parsed) {
    using Unsigned = std::make_unsigned_t<Signed>;
    auto limit = static_cast<uint64_t>(std::numeric_limits<Signed>::max()) + (parsed.negative ? 1 : 0);
    if (parsed.overflow || parsed.magnitude > limit) {
        errno = ERANGE;
        return parsed.negative ? std::numeric_limits<Signed>::min() : std::numeric_limits<Signed>::max();
    }
    auto value = static_cast<Unsigned>(parsed.magnitude);
    return static_cast<Signed>(parsed.negative ? static_cast<Unsigned>(0 - value) : value);
}

template <class Unsigned>
Unsigned toUnsigned(const ParsedInteger& parsed) {
    if (parsed.overflow || parsed.magnitude > std::numeric_limits<Unsigned>::max()) {
        errno = ERANGE;
        return std::numeric_limits<Unsigned>::max();
    }
    auto value = static_cast<Unsigned>(parsed.magnitude);
    return parsed.negative ? static_cast<Unsigned>(0 - value) : value;
}

template <class Result>
Result finish(const ParsedInteger& parsed, WCHAR** end, Result value) {
    if (end) *end = const_cast<WCHAR*>(parsed.end);
    return value;
}

WCHAR* writeNumber(uint64_t magnitude, bool negative, WCHAR* buffer, int radix) {
    if (!buffer) return nullptr;
    if (radix < 2 || radix > 36) {
        buffer[0] = 0;
        return buffer;
    }
    WCHAR digits[72];
    int n = 0;
    do {
        int d = static_cast<int>(magnitude % radix);
        digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'a' + d - 10);
        magnitude /= radix;
    } while (magnitude);
    WCHAR* p = buffer;
    if (negative) *p++ = u'-';
    while (n) *p++ = digits[--n];
    *p = 0;
    return buffer;
}

template <class Signed>
WCHAR* writeSigned(Signed value, WCHAR* buffer, int radix) {
    using Unsigned = std::make_unsigned_t<Signed>;
    auto bits = static_cast<Unsigned>(value);
    bool negative = radix == 10 && value < 0;
    return writeNumber(negative ? static_cast<Unsigned>(0 - bits) : bits, negative, buffer, radix);
}

}  // namespace

LONG wcstol(const WCHAR* s, WCHAR** end, int base) {
    auto parsed = parseInteger(s, base);
    return finish(parsed, end, toSigned<LONG>(parsed));
}

ULONG wcstoul(const WCHAR* s, WCHAR** end, int base) {
    auto parsed = parseInteger(s, base);
    return finish(parsed, end, toUnsigned<ULONG>(parsed));
}

int64_t _wcstoi64(const WCHAR* s, WCHAR** end, int base) {
    auto parsed = parseInteger(s, base);
    return finish(parsed, end, toSigned<int64_t>(parsed));
}

uint64_t _wcstoui64(const WCHAR* s, WCHAR** end, int base) {
    auto parsed = parseInteger(s, base);
    return finish(parsed, end, toUnsigned<uint64_t>(parsed));
}

double wcstod(const WCHAR* s, WCHAR** end) {
    if (end) *end = const_cast<WCHAR*>(s);
    if (!s) return 0;
    // Numbers are ASCII: narrow the ASCII prefix and read it in the "C" locale.
    std::string narrow;
    for (const WCHAR* p = s; *p && *p < 0x80; ++p) narrow += static_cast<char>(*p);
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* narrowEnd = nullptr;
    double value = strtod_l(narrow.c_str(), &narrowEnd, cLocale);
    if (end) *end = const_cast<WCHAR*>(s + (narrowEnd - narrow.c_str()));
    return value;
}

int _wtoi(const WCHAR* s) { return toSigned<int>(parseInteger(s, 10)); }
LONG _wtol(const WCHAR* s) { return toSigned<LONG>(parseInteger(s, 10)); }
int64_t _wtoi64(const WCHAR* s) { return toSigned<int64_t>(parseInteger(s, 10)); }
double _wtof(const WCHAR* s) { return wcstod(s, nullptr); }

WCHAR* _itow(int value, WCHAR* buffer, int radix) { return writeSigned(value, buffer, radix); }
WCHAR* _ltow(LONG value, WCHAR* buffer, int radix) { return writeSigned(value, buffer, radix); }
WCHAR* _ultow(ULONG value, WCHAR* buffer, int radix) { return writeNumber(value, false, buffer, radix); }
WCHAR* _i64tow(int64_t value, WCHAR* buffer, int radix) { return writeSigned(value, buffer, radix); }
WCHAR* _ui64tow(uint64_t value, WCHAR* buffer, int radix) { return writeNumber(value, false, buffer, radix); }
