// Text for the platform layer: UTF-8/UTF-16 conversions, case mapping, the wide-string routines of the C
// runtime over WCHAR, a printf-style formatter with Windows conventions, and code-page conversions.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/base.h"

namespace win {

// Ill-formed input (lone surrogates, invalid UTF-8) becomes U+FFFD; nothing is truncated.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

// Null-safe views of terminated strings.
inline std::u16string_view view(const WCHAR* s) { return s ? std::u16string_view(s) : std::u16string_view(); }
inline std::string_view view(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A wide copy of a narrow string that may be null, to hand on to a W call: get() is null when the input was.
class WideCopy {
public:
    explicit WideCopy(const char* text) {
        if (text) text_ = toUtf16(text);
    }
    const WCHAR* get() const { return text_ ? text_->c_str() : nullptr; }

private:
    std::optional<std::u16string> text_;
};

// Simple one-to-one case mapping (Latin, Greek, Cyrillic, full-width Latin), independent of the locale.
WCHAR toUpper(WCHAR c);
WCHAR toLower(WCHAR c);
std::u16string toUpper(std::u16string_view text);
std::u16string toLower(std::u16string_view text);

// White space as the C runtime's "C" locale sees it: 0x09 to 0x0D and 0x20.
bool isSpace(WCHAR c);

// Ordinal comparison of the upper-cased code units: <0, 0 or >0.
int compareNoCase(std::u16string_view a, std::u16string_view b);
inline bool equalNoCase(std::u16string_view a, std::u16string_view b) { return compareNoCase(a, b) == 0; }

// printf-style formatting with Windows conventions: "%s" is a string of the format's own width, "%S" one of
// the other width, "%hs" narrow and "%ls"/"%ws" wide; "%c" likewise for characters; "l" is 32-bit,
// "ll"/"I64" 64-bit, "I"/"z" pointer-sized; "%p" is the address in upper-case hexadecimal digits of the
// pointer width; "%Z"/"%wZ" print a counted string (ANSI_STRING/UNICODE_STRING). A null string prints
// "(null)". The result is never truncated.
std::u16string format(const WCHAR* format, ...);
std::string format(const char* format, ...);
std::u16string formatV(const WCHAR* format, va_list args);
std::string formatV(const char* format, va_list args);

}  // namespace win

// ---- The C runtime's wide-string routines over WCHAR ---------------------------------------------
// Overloads of the C runtime's names for WCHAR text; glibc's wchar_t functions are never involved.
size_t wcslen(const WCHAR* s);
size_t wcsnlen(const WCHAR* s, size_t max);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
WCHAR* wcscpy(WCHAR* destination, const WCHAR* source);
WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t count);
WCHAR* wcscat(WCHAR* destination, const WCHAR* source);
WCHAR* wcsncat(WCHAR* destination, const WCHAR* source, size_t count);
WCHAR* _wcsdup(const WCHAR* s);  // free() the copy
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* search);
WCHAR* wcsstr(WCHAR* s, const WCHAR* search);
const WCHAR* wcspbrk(const WCHAR* s, const WCHAR* set);
WCHAR* wcspbrk(WCHAR* s, const WCHAR* set);
size_t wcsspn(const WCHAR* s, const WCHAR* set);
size_t wcscspn(const WCHAR* s, const WCHAR* set);
WCHAR* wcstok(WCHAR* s, const WCHAR* delimiters, WCHAR** context);
WCHAR* wcstok(WCHAR* s, const WCHAR* delimiters);  // the per-thread context of the two-argument form
WCHAR* _wcsupr(WCHAR* s);
WCHAR* _wcslwr(WCHAR* s);
// strftime into WCHAR text (formatted in the process's LC_TIME); the Windows flag "%#" drops leading zeros.
// Returns the length, or 0 with an empty string when the text and its NUL do not fit in count characters.
size_t wcsftime(WCHAR* buffer, size_t count, const WCHAR* format, const tm* time);
// Character classes and case of one WCHAR, independent of the process locale.
int iswspace(WCHAR c);
WCHAR towupper(WCHAR c);
WCHAR towlower(WCHAR c);

// Text to numbers: leading white space, an optional sign; "long" is 32-bit, so out-of-range values clamp
// to the LONG/ULONG limits as on Windows.
LONG wcstol(const WCHAR* s, WCHAR** end, int base);
ULONG wcstoul(const WCHAR* s, WCHAR** end, int base);
int64_t _wcstoi64(const WCHAR* s, WCHAR** end, int base);
uint64_t _wcstoui64(const WCHAR* s, WCHAR** end, int base);
double wcstod(const WCHAR* s, WCHAR** end);
int _wtoi(const WCHAR* s);
LONG _wtol(const WCHAR* s);
int64_t _wtoi64(const WCHAR* s);
double _wtof(const WCHAR* s);

// Numbers to text in radix 2 to 36; a negative value is written with a sign only in radix 10.
WCHAR* _itow(int value, WCHAR* buffer, int radix);
WCHAR* _ltow(LONG value, WCHAR* buffer, int radix);
WCHAR* _ultow(ULONG value, WCHAR* buffer, int radix);
WCHAR* _i64tow(int64_t value, WCHAR* buffer, int radix);
WCHAR* _ui64tow(uint64_t value, WCHAR* buffer, int radix);

// ---- Path text (no file system involved) --------------------------------------------------------
constexpr size_t _MAX_PATH = 260;
constexpr size_t _MAX_DRIVE = 3;
constexpr size_t _MAX_DIR = 256;
constexpr size_t _MAX_FNAME = 256;
constexpr size_t _MAX_EXT = 256;
// Splits "C:\dir\name.ext" into "C:", "\dir\", "name" and ".ext" ('\' and '/' both separate); any part may be
// null. Each part is cut to its _MAX_ size.
void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* fname, WCHAR* ext);
// Joins the parts, adding the colon after the drive letter, a backslash after the folder and the dot before
// the extension; the result is cut to _MAX_PATH characters with the NUL.
void _wmakepath(WCHAR* path, const WCHAR* drive, const WCHAR* dir, const WCHAR* fname, const WCHAR* ext);
namespace win {
// The components of a path such as a registry key or a resource sub-block: '\' separates, empty components
// (doubled or trailing separators) are dropped.
std::vector<std::u16string_view> pathComponents(std::u16string_view path);
}  // namespace win

// ---- Formatting into buffers (conventions of win::format) ----------------------------------------
// swprintf/vswprintf with a count and swprintf_s/sprintf_s write at most count-1 characters and a NUL and
// return -1 when the text does not fit (the _s forms leave an empty string then); _snwprintf/_snprintf
// write at most count characters, a NUL only if there is room, and return -1 when the text does not fit;
// wsprintfW/wsprintfA write at most 1024 characters with the NUL. The legacy swprintf without a count
// writes the whole text.
int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int swprintf(WCHAR* buffer, const WCHAR* format, ...);
int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int vswprintf(WCHAR* buffer, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int vswprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _scwprintf(const WCHAR* format, ...);
int _vscwprintf(const WCHAR* format, va_list args);
int wsprintfW(WCHAR* buffer, const WCHAR* format, ...);
int wvsprintfW(WCHAR* buffer, const WCHAR* format, va_list args);

int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int sprintf_s(char* buffer, size_t count, const char* format, ...);
int vsprintf_s(char* buffer, size_t count, const char* format, va_list args);
int _scprintf(const char* format, ...);
int _vscprintf(const char* format, va_list args);
int wsprintfA(char* buffer, const char* format, ...);
int wvsprintfA(char* buffer, const char* format, va_list args);

template <size_t N>
int swprintf_s(WCHAR (&buffer)[N], const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vswprintf_s(buffer, N, format, args);
    va_end(args);
    return n;
}
template <size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsprintf_s(buffer, N, format, args);
    va_end(args);
    return n;
}

// The C runtime's conversions through the ANSI code page (UTF-8). A null destination asks for the length;
// otherwise at most `count` units are written, cut at a character boundary, with a NUL when there is room.
// Returns the units written without the NUL. (A null WCHAR destination must be cast: glibc has the
// wchar_t forms.)
size_t wcstombs(char* destination, const WCHAR* source, size_t count);
size_t mbstowcs(WCHAR* destination, const char* source, size_t count);

// ---- Windows string calls ----------------------------------------------------------------------
int lstrlenW(LPCWSTR s);  // 0 for null
int lstrlenA(LPCSTR s);
LPWSTR lstrcpyW(LPWSTR destination, LPCWSTR source);
LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int maxLength);  // always terminates
LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int maxLength);
LPWSTR lstrcatW(LPWSTR destination, LPCWSTR source);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
// A pointer whose high word is zero is a single character: the mapped character is returned in the same form.
LPWSTR CharUpperW(LPWSTR s);
LPWSTR CharLowerW(LPWSTR s);

// ---- Code pages --------------------------------------------------------------------------------
// The ANSI and OEM code pages are UTF-8; code page 1252 is also known.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_1252 = 1252;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
UINT GetACP();
UINT GetOEMCP();
// A source count of -1 includes the terminator; a destination size of 0 asks for the size needed; a
// destination too small fails with ERROR_INSUFFICIENT_BUFFER (nothing is truncated).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar);
