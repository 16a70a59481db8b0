/*
 * Wraps one BSTR in which null stands for the empty string, plus a cached narrow copy in m_pszAnsi
 * that is freed with the object. Constructors and assignments make their own copies through
 * allocate, which throws E_OUTOFMEMORY on failure. Joining goes through ConcatCopy, which builds
 * the new buffer first and then hands it to Replace, so the old text is freed only after it has
 * been read. Extraction clamps its arguments and then calls Extract, and trimming and formatting
 * swap in a new buffer.
 */
#include "KdString.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "win/process.h"
#include "win/text.h"

namespace {

// With null text, SysAllocStringLen returns an uninitialised buffer of the given length, which
// ConcatCopy then fills; a null result is turned into a thrown HRESULT.
BSTR allocate(const WCHAR* text, int length) {
    BSTR result = SysAllocStringLen(text, static_cast<UINT>(length));
    if (!result) throw E_OUTOFMEMORY;
    return result;
}

// A null set matches nothing. wcschr also matches the terminating null, so a null character counts
// as a member of any non-null set.
bool inSet(WCHAR c, const WCHAR* set) { return set && wcschr(set, c) != nullptr; }

}  // namespace

CKdString::CKdString(const WCHAR* text) {
    // A null pointer leaves the string null, while "" gives an allocated BSTR of length 0.
    if (text) m_bstr = allocate(text, SafeLstrlenW(text));
}

CKdString::CKdString(const char* text) { *this = text; }

CKdString::CKdString(const VARIANT& value) {
    // Both VT_EMPTY and VT_NULL give a null string.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return;
    if (value.vt == VT_BSTR) {
        // The copy takes the stored BSTR length, so embedded null characters are kept.
        if (value.bstrVal) m_bstr = allocate(value.bstrVal, static_cast<int>(SysStringLen(value.bstrVal)));
        return;
    }
    VARIANT text;
    VariantInit(&text);
    // Any other type goes through VariantChangeType. If the conversion fails, the string stays
    // null.
    if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR))) {
        m_bstr = text.bstrVal;  // taken over from the temporary
        text.bstrVal = nullptr;
        text.vt = VT_EMPTY;
    }
    // The temporary's type was reset to VT_EMPTY after its BSTR was taken, so this clear does not
    // free the text this string now owns.
    VariantClear(&text);
}

CKdString::CKdString(const CKdString& other) {
    // An empty source leaves m_bstr null, so a copy never holds an allocated empty BSTR.
    if (other.GetLength() > 0) m_bstr = allocate(other.m_bstr, other.GetLength());
}

CKdString::~CKdString() {
    SysFreeString(m_bstr);
    delete[] m_pszAnsi;
}

// Frees the current text and takes ownership of the given one, so the new text must be built
// before this call.
void CKdString::Replace(BSTR text) {
    SysFreeString(m_bstr);
    m_bstr = text;
}

CKdString& CKdString::operator=(const CKdString& other) {
    // An empty source clears this string. Assigning a non-empty string to itself is skipped.
    if (other.GetLength() == 0) {
        Replace(nullptr);
    } else if (this != &other) {
        // Reallocates m_bstr in place and copies the source's full stored length. A failure throws
        // and leaves m_pszAnsi untouched.
        if (!SysReAllocStringLen(&m_bstr, other.m_bstr, SysStringLen(other.m_bstr))) throw E_OUTOFMEMORY;
    }
    return *this;
}

CKdString& CKdString::operator=(const char* text) {
    Replace(nullptr);
    if (!text || !*text) return *this;
    // The count includes the terminator: "abc" gives 4, so 3 characters are allocated. A result of
    // 0 (failure) or 1 (nothing converted) leaves the string null.
    int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 1) return *this;
    BSTR converted = SysAllocStringLen(nullptr, static_cast<UINT>(size - 1));
    if (!converted) throw E_OUTOFMEMORY;
    // Converts into the buffer; the terminator lands at index size - 1, which is the BSTR's own
    // terminator slot.
    AnsiToWideHelper(converted, text, size);
    m_bstr = converted;
    return *this;
}

CKdString& CKdString::operator=(LONG value) {
    // For example, -42 becomes "-42" through its decimal text.
    std::u16string text = win::toUtf16(std::to_string(value));
    Replace(allocate(text.c_str(), static_cast<int>(text.size())));
    return *this;
}

CKdString& CKdString::operator+=(const CKdString& other) {
    // This string's own buffer is passed as the first source; ConcatCopy reads it before freeing
    // it.
    ConcatCopy(GetLength(), m_bstr, other.GetLength(), other.m_bstr);
    return *this;
}

CKdString& CKdString::EnsureNotNull() {
    // Callers that need a non-null buffer get an allocated empty BSTR.
    if (!m_bstr) m_bstr = allocate(u"", 0);
    return *this;
}

void CKdString::ConcatCopy(int lengthA, const WCHAR* a, int lengthB, const WCHAR* b) {
    int64_t total = static_cast<int64_t>(lengthA) + lengthB;
    // A total of zero, or less after negative lengths, leaves the string null rather than
    // allocated and empty.
    if (total < 1) {
        Replace(nullptr);
        return;
    }
    // Keeps the byte size, at two bytes per character, within INT_MAX.
    if (total > INT_MAX / 2) throw E_OUTOFMEMORY;
    // Built before the old text is freed, so either source may be this string's own text.
    BSTR joined = allocate(nullptr, static_cast<int>(total));
    if (a && lengthA > 0) std::copy(a, a + lengthA, joined);
    // The second part goes after the first, treating a negative length as 0. For lengths 3 and 2,
    // the total is 5 and b starts at offset 3.
    if (b && lengthB > 0) std::copy(b, b + lengthB, joined + std::max(lengthA, 0));
    Replace(joined);
}

// Only the BSTR is handed over; the cached narrow copy stays with this object.
BSTR CKdString::Detach() {
    BSTR text = m_bstr;
    m_bstr = nullptr;
    return text;
}

void CKdString::Attach(BSTR text) {
    // An empty BSTR is freed, so an attached empty text ends null, the same as an empty copy.
    if (text && SysStringLen(text) == 0) {
        SysFreeString(text);
        text = nullptr;
    }
    Replace(text);
}

// A null string gives a null BSTR, not an allocated empty one.
BSTR CKdString::Copy() const { return m_bstr ? allocate(m_bstr, GetLength()) : nullptr; }

CKdString operator+(const CKdString& a, const CKdString& b) {
    CKdString result;
    result.ConcatCopy(a.GetLength(), a.GetBSTR(), b.GetLength(), b.GetBSTR());
    return result;
}

CKdString operator+(const CKdString& a, const WCHAR* b) {
    CKdString result;
    result.ConcatCopy(a.GetLength(), a.GetBSTR(), SafeLstrlenW(b), b);
    return result;
}

CKdString operator+(const WCHAR* a, const CKdString& b) {
    CKdString result;
    result.ConcatCopy(SafeLstrlenW(a), a, b.GetLength(), b.GetBSTR());
    return result;
}

// ---- Searching ----------------------------------------------------------------------------------

int CKdString::Find(WCHAR c) const {
    // wcschr stops at the first null character, so text after an embedded null is not searched.
    // The result is an index, or -1 when the character is not found or the string is null.
    const WCHAR* found = m_bstr ? wcschr(m_bstr, c) : nullptr;
    return found ? static_cast<int>(found - m_bstr) : -1;
}

int CKdString::Find(const WCHAR* sub) const {
    const WCHAR* found = (m_bstr && sub) ? wcsstr(m_bstr, sub) : nullptr;
    return found ? static_cast<int>(found - m_bstr) : -1;
}

// Gives the index of the last occurrence before the first null character, or -1.
int CKdString::ReverseFind(WCHAR c) const {
    const WCHAR* found = m_bstr ? wcsrchr(m_bstr, c) : nullptr;
    return found ? static_cast<int>(found - m_bstr) : -1;
}

// Gives the index of the first character that is also in set. A null set or null string gives -1.
int CKdString::FindOneOf(const WCHAR* set) const {
    const WCHAR* found = (m_bstr && set) ? wcspbrk(m_bstr, set) : nullptr;
    return found ? static_cast<int>(found - m_bstr) : -1;
}

// ---- Extraction ---------------------------------------------------------------------------------

CKdString CKdString::Extract(int start, int count) const {
    // No bounds are checked here; Mid, Left, Right and the Span methods clamp start and count
    // first. A count of 0 gives a null string.
    CKdString result;
    if (count > 0) result.m_bstr = allocate(m_bstr + start, count);
    return result;
}

CKdString CKdString::Mid(int start, int count) const {
    int length = GetLength();
    // Negative start and count are treated as 0. With length 5, Mid(3, 10) keeps min(10, 2) = 2
    // characters from index 3, and Mid(7, 1) is empty.
    int64_t first = std::max(start, 0);
    int64_t n = std::max(count, 0);
    if (first >= length) return CKdString();
    n = std::min<int64_t>(n, length - first);  // 64-bit: start + count never overflows
    return Extract(static_cast<int>(first), static_cast<int>(n));
}

// A count above the length takes the whole string; a negative count takes nothing.
CKdString CKdString::Left(int count) const { return Extract(0, std::clamp(count, 0, GetLength())); }

CKdString CKdString::Right(int count) const {
    int n = std::clamp(count, 0, GetLength());
    // The tail begins at GetLength() - n. "hello".Right(2) is Extract(3, 2), which gives "lo".
    return Extract(GetLength() - n, n);
}

// Takes the leading run of characters found in set. A null set matches nothing, so the result is
// empty.
CKdString CKdString::SpanIncluding(const WCHAR* set) const {
    int n = 0;
    while (n < GetLength() && inSet(m_bstr[n], set)) ++n;
    return Extract(0, n);
}

// Takes the leading run of characters not in set. With a null set, the whole string is returned.
CKdString CKdString::SpanExcluding(const WCHAR* set) const {
    int n = 0;
    while (n < GetLength() && !inSet(m_bstr[n], set)) ++n;
    return Extract(0, n);
}

// ---- In-place editing ---------------------------------------------------------------------------

void CKdString::TrimLeft() {
    // A string that is all blanks becomes null, not an allocated empty string.
    int n = 0;
    while (n < GetLength() && win::isSpace(m_bstr[n])) ++n;
    // Text without leading blanks is left as is, with no reallocation.
    if (n == 0) return;
    BSTR rest = n < GetLength() ? allocate(m_bstr + n, GetLength() - n) : nullptr;
    Replace(rest);
}

void CKdString::TrimRight() {
    int n = GetLength();
    while (n > 0 && win::isSpace(m_bstr[n - 1])) --n;
    if (n == GetLength()) return;
    Replace(allocate(m_bstr, n));  // all blanks leave an allocated empty string
}

void CKdString::ExpandEnvironmentVariables() {
    // A null string stays null.
    if (!m_bstr) return;
    std::u16string result = win::expandEnvironmentStrings(std::u16string_view(m_bstr, GetLength()),
                                                          win::UnknownVariable::Remove);
    // Unknown variables are removed from the text, and an empty result leaves the string null.
    Replace(result.empty() ? nullptr : allocate(result.c_str(), static_cast<int>(result.size())));
}

void CKdString::Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    // The catch makes sure va_end runs when FormatV throws, before the exception is rethrown.
    try {
        FormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CKdString::FormatV(const WCHAR* format, va_list args) {
    std::u16string text;
    try {
        // A null format counts as empty. bad_alloc is turned into E_OUTOFMEMORY, the class's throw
        // convention.
        text = win::formatV(format ? format : u"", args);
    } catch (const std::bad_alloc&) {
        throw E_OUTOFMEMORY;
    }
    // Even an empty result leaves an allocated empty BSTR, not null.
    if (!SysReAllocStringLen(&m_bstr, text.c_str(), static_cast<UINT>(text.size()))) throw E_OUTOFMEMORY;
}

// ---- Narrow copies ------------------------------------------------------------------------------

const char* CKdString::GetAnsi() {
    // The result is "" rather than null. Each call replaces the cached buffer, so a pointer
    // returned earlier becomes invalid.
    EnsureNotNull();
    AllocAnsiCopy(m_pszAnsi, m_bstr);
    return m_pszAnsi;
}

// Replaces the caller's buffer and leaves this string's cache alone, so it works on a const
// object.
void CKdString::CopyToAnsi(char*& narrow) const { AllocAnsiCopy(narrow, c_str()); }
