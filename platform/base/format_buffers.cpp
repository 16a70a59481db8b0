// The C runtime's and Windows' formatting calls over win::formatV, each with its own buffer rules.
#include <cerrno>
#include <cstring>
#include <string>

#include "win/text.h"

namespace {

constexpr size_t wsprintfLimit = 1024;  // characters, the NUL included

template <class Char>
void copy(Char* buffer, const std::basic_string<Char>& text, size_t count) {
    std::memcpy(buffer, text.data(), count * sizeof(Char));
}

// At most count-1 characters and a NUL; -1 when the text does not fit.
template <class Char>
int writeTerminated(Char* buffer, size_t count, const std::basic_string<Char>& text) {
    if (!buffer || count == 0) return -1;
    bool fits = text.size() < count;
    size_t n = fits ? text.size() : count - 1;
    copy(buffer, text, n);
    buffer[n] = 0;
    return fits ? static_cast<int>(n) : -1;
}

// At most count characters, a NUL only if there is room; -1 when the text does not fit.
// A null buffer with a count of 0 asks for the length.
template <class Char>
int writeCounted(Char* buffer, size_t count, const std::basic_string<Char>& text) {
    if (!buffer) return count == 0 ? static_cast<int>(text.size()) : -1;
    if (text.size() > count) {
        copy(buffer, text, count);
        return -1;
    }
    copy(buffer, text, text.size());
    if (text.size() < count) buffer[text.size()] = 0;
    return static_cast<int>(text.size());
}

// The secure forms: an empty string and -1 when the text does not fit.
template <class Char>
int writeSecure(Char* buffer, size_t count, const std::basic_string<Char>& text) {
    if (!buffer || count == 0) {
        errno = EINVAL;
        return -1;
    }
    if (text.size() >= count) {
        buffer[0] = 0;
        errno = ERANGE;
        return -1;
    }
    return writeTerminated(buffer, count, text);
}

template <class Char>
int writeUnbounded(Char* buffer, const std::basic_string<Char>& text) {
    if (!buffer) return -1;
    copy(buffer, text, text.size());
    buffer[text.size()] = 0;
    return static_cast<int>(text.size());
}

// wsprintf stores what fits in 1024 characters and returns the number stored.
template <class Char>
int writeWindows(Char* buffer, const std::basic_string<Char>& text) {
    if (!buffer) return 0;
    writeTerminated(buffer, wsprintfLimit, text);
    return static_cast<int>(text.size() < wsprintfLimit ? text.size() : wsprintfLimit - 1);
}

}  // namespace

#define ORVIK_WITH_ARGS(last, call) \
    va_list args;                   \
    va_start(args, last);           \
    int result = call;              \
    va_end(args);                   \
    return result

int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
    return writeTerminated(buffer, count, win::formatV(format, args));
}
int vswprintf(WCHAR* buffer, const WCHAR* format, va_list args) {
    return writeUnbounded(buffer, win::formatV(format, args));
}
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
    return writeCounted(buffer, count, win::formatV(format, args));
}
int vswprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
    return writeSecure(buffer, count, win::formatV(format, args));
}
int _vscwprintf(const WCHAR* format, va_list args) { return static_cast<int>(win::formatV(format, args).size()); }
int wvsprintfW(WCHAR* buffer, const WCHAR* format, va_list args) {
    return writeWindows(buffer, win::formatV(format, args));
}

int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
    return writeCounted(buffer, count, win::formatV(format, args));
}
int vsprintf_s(char* buffer, size_t count, const char* format, va_list args) {
    return writeSecure(buffer, count, win::formatV(format, args));
}
int _vscprintf(const char* format, va_list args) { return static_cast<int>(win::formatV(format, args).size()); }
int wvsprintfA(char* buffer, const char* format, va_list args) {
    return writeWindows(buffer, win::formatV(format, args));
}

int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    ORVIK_WITH_ARGS(format, vswprintf(buffer, count, format, args));
}
int swprintf(WCHAR* buffer, const WCHAR* format, ...) { ORVIK_WITH_ARGS(format, vswprintf(buffer, format, args)); }
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    ORVIK_WITH_ARGS(format, _vsnwprintf(buffer, count, format, args));
}
int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    ORVIK_WITH_ARGS(format, vswprintf_s(buffer, count, format, args));
}
int _scwprintf(const WCHAR* format, ...) { ORVIK_WITH_ARGS(format, _vscwprintf(format, args)); }
int wsprintfW(WCHAR* buffer, const WCHAR* format, ...) { ORVIK_WITH_ARGS(format, wvsprintfW(buffer, format, args)); }

int _snprintf(char* buffer, size_t count, const char* format, ...) {
    ORVIK_WITH_ARGS(format, _vsnprintf(buffer, count, format, args));
}
int sprintf_s(char* buffer, size_t count, const char* format, ...) {
    ORVIK_WITH_ARGS(format, vsprintf_s(buffer, count, format, args));
}
int _scprintf(const char* format, ...) { ORVIK_WITH_ARGS(format, _vscprintf(format, args)); }
int wsprintfA(char* buffer, const char* format, ...) { ORVIK_WITH_ARGS(format, wvsprintfA(buffer, format, args)); }
