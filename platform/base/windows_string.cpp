#include <cstdint>
#include <cstring>

#include "win/text.h"

int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(wcslen(s)) : 0; }
int lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

LPWSTR lstrcpyW(LPWSTR destination, LPCWSTR source) {
    if (!destination || !source) return nullptr;
    return wcscpy(destination, source);
}

LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int maxLength) {
    if (!destination || !source || maxLength <= 0) return nullptr;
    size_t n = wcsnlen(source, static_cast<size_t>(maxLength - 1));
    std::memmove(destination, source, n * sizeof(WCHAR));
    destination[n] = 0;
    return destination;
}

LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int maxLength) {
    if (!destination || !source || maxLength <= 0) return nullptr;
    size_t n = strnlen(source, static_cast<size_t>(maxLength - 1));
    std::memmove(destination, source, n);
    destination[n] = 0;
    return destination;
}

LPWSTR lstrcatW(LPWSTR destination, LPCWSTR source) {
    if (!destination || !source) return nullptr;
    return wcscat(destination, source);
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    int c = wcscmp(a ? a : u"", b ? b : u"");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    int c = win::compareNoCase(win::view(a), win::view(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

template <WCHAR (*Map)(WCHAR)>
LPWSTR mapCase(LPWSTR s) {
    auto value = reinterpret_cast<uintptr_t>(s);
    if (value >> 16 == 0) return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(Map(static_cast<WCHAR>(value))));
    for (WCHAR* p = s; *p; ++p) *p = Map(*p);
    return s;
}

}  // namespace

LPWSTR CharUpperW(LPWSTR s) { return mapCase<win::toUpper>(s); }
LPWSTR CharLowerW(LPWSTR s) { return mapCase<win::toLower>(s); }
