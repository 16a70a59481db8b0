#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "win/text.h"

size_t wcslen(const WCHAR* s) {
    const WCHAR* p = s;
    while (*p) ++p;
    return static_cast<size_t>(p - s);
}

size_t wcsnlen(const WCHAR* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) { return wcsncmp(a, b, SIZE_MAX); }

int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (!a[i]) break;
    }
    return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) { return _wcsnicmp(a, b, SIZE_MAX); }

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        WCHAR x = win::toLower(a[i]), y = win::toLower(b[i]);  // the C runtime folds to lower case
        if (x != y) return x < y ? -1 : 1;
        if (!x) break;
    }
    return 0;
}

WCHAR* wcscpy(WCHAR* destination, const WCHAR* source) {
    std::memmove(destination, source, (wcslen(source) + 1) * sizeof(WCHAR));
    return destination;
}

WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t count) {
    size_t n = wcsnlen(source, count);
    std::memmove(destination, source, n * sizeof(WCHAR));
    for (size_t i = n; i < count; ++i) destination[i] = 0;
    return destination;
}

WCHAR* wcscat(WCHAR* destination, const WCHAR* source) {
    wcscpy(destination + wcslen(destination), source);
    return destination;
}

WCHAR* wcsncat(WCHAR* destination, const WCHAR* source, size_t count) {
    WCHAR* end = destination + wcslen(destination);
    size_t n = wcsnlen(source, count);
    std::memmove(end, source, n * sizeof(WCHAR));
    end[n] = 0;
    return destination;
}

WCHAR* _wcsdup(const WCHAR* s) {
    if (!s) return nullptr;
    size_t bytes = (wcslen(s) + 1) * sizeof(WCHAR);
    auto* copy = static_cast<WCHAR*>(std::malloc(bytes));
    if (copy) std::memcpy(copy, s, bytes);
    return copy;
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
    for (;; ++s) {
        if (*s == c) return s;
        if (!*s) return nullptr;
    }
}
WCHAR* wcschr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(s), c)); }

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
    const WCHAR* found = nullptr;
    for (;; ++s) {
        if (*s == c) found = s;
        if (!*s) return found;
    }
}
WCHAR* wcsrchr(WCHAR* s, WCHAR c) { return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(s), c)); }

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* search) {
    size_t n = wcslen(search);
    for (; *s; ++s)
        if (wcsncmp(s, search, n) == 0) return s;
    return n == 0 ? s : nullptr;
}
WCHAR* wcsstr(WCHAR* s, const WCHAR* search) {
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(s), search));
}

const WCHAR* wcspbrk(const WCHAR* s, const WCHAR* set) {
    for (; *s; ++s)
        if (wcschr(set, *s)) return s;
    return nullptr;
}
WCHAR* wcspbrk(WCHAR* s, const WCHAR* set) { return const_cast<WCHAR*>(wcspbrk(static_cast<const WCHAR*>(s), set)); }

size_t wcsspn(const WCHAR* s, const WCHAR* set) {
    size_t n = 0;
    while (s[n] && wcschr(set, s[n])) ++n;
    return n;
}

size_t wcscspn(const WCHAR* s, const WCHAR* set) {
    size_t n = 0;
    while (s[n] && !wcschr(set, s[n])) ++n;
    return n;
}

WCHAR* wcstok(WCHAR* s, const WCHAR* delimiters, WCHAR** context) {
    if (!s) s = *context;
    if (!s) return nullptr;
    s += wcsspn(s, delimiters);
    if (!*s) {
        *context = nullptr;
        return nullptr;
    }
    WCHAR* end = s + wcscspn(s, delimiters);
    if (*end) {
        *end = 0;
        *context = end + 1;
    } else {
        *context = nullptr;
    }
    return s;
}

WCHAR* wcstok(WCHAR* s, const WCHAR* delimiters) {
    thread_local WCHAR* context = nullptr;
    return wcstok(s, delimiters, &context);
}

WCHAR* _wcsupr(WCHAR* s) {
    for (WCHAR* p = s; *p; ++p) *p = win::toUpper(*p);
    return s;
}

WCHAR* _wcslwr(WCHAR* s) {
    for (WCHAR* p = s; *p; ++p) *p = win::toLower(*p);
    return s;
}

int iswspace(WCHAR c) { return win::isSpace(c) ? 1 : 0; }
WCHAR towupper(WCHAR c) { return win::toUpper(c); }
WCHAR towlower(WCHAR c) { return win::toLower(c); }

size_t wcsftime(WCHAR* buffer, size_t count, const WCHAR* format, const tm* time) {
    if (!buffer || count == 0 || !format || !time) {
        errno = EINVAL;
        return 0;
    }
    // The Windows flag '#' (no leading zeros) is glibc's '-'. A trailing space tells an empty result from
    // one that did not fit.
    std::string narrowFormat = win::toUtf8(format);
    for (size_t i = 0; i + 1 < narrowFormat.size(); ++i)
        if (narrowFormat[i] == '%' && narrowFormat[i + 1] == '#') narrowFormat[i + 1] = '-';
        else if (narrowFormat[i] == '%') ++i;
    narrowFormat += ' ';
    std::string text(256 + narrowFormat.size() * 8, '\0');
    size_t length;
    while ((length = std::strftime(text.data(), text.size(), narrowFormat.c_str(), time)) == 0 && text.size() < (1u << 20))
        text.resize(text.size() * 4);
    std::u16string wide = win::toUtf16(std::string_view(text.data(), length ? length - 1 : 0));
    if (length == 0 || wide.size() + 1 > count) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(WCHAR));
    buffer[wide.size()] = 0;
    return wide.size();
}
