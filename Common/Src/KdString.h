// CKdString: the common wide string. One BSTR (null is the empty string) and a narrow copy
// made on demand. Allocation failures throw E_OUTOFMEMORY as an HRESULT.
#pragma once

#include <cstdarg>

#include "win/oleaut.h"

// Conversion helpers (ANSI code page). Each writes a terminator at the last converted position and
// returns the converted count including it; 0 when the size is 0 and a buffer was given.
int WideToAnsiHelper(char* narrow, const WCHAR* wide, int byteSize);
int AnsiToWideHelper(WCHAR* wide, const char* narrow, int charSize);
int SafeLstrlenW(const WCHAR* text);
int SafeByteLenW(const WCHAR* text);
// Replaces the caller's narrow buffer (freed with delete[]) with a new one holding the text.
void AllocAnsiCopy(char*& narrow, const WCHAR* wide);

class CKdString {
public:
    CKdString() = default;
    CKdString(const WCHAR* text);
    CKdString(const char* text);
    CKdString(const VARIANT& value);
    CKdString(const CKdString& other);
    ~CKdString();

    CKdString& operator=(const CKdString& other);
    CKdString& operator=(const char* text);
    CKdString& operator=(LONG value);
    CKdString& operator+=(const CKdString& other);

    CKdString& EnsureNotNull();
    void ConcatCopy(int lengthA, const WCHAR* a, int lengthB, const WCHAR* b);

    int GetLength() const { return static_cast<int>(SysStringLen(m_bstr)); }
    bool IsEmpty() const { return GetLength() == 0; }
    BSTR GetBSTR() const { return m_bstr; }
    // The text, "" for a null BSTR.
    const WCHAR* c_str() const { return m_bstr ? m_bstr : u""; }
    operator const WCHAR*() const { return c_str(); }
    // Hands the BSTR to the caller (who frees it) and leaves this string null.
    BSTR Detach();
    // Takes over a BSTR the caller allocated; an empty one is freed and leaves the string null.
    void Attach(BSTR text);
    // A new BSTR copy for an [out] parameter.
    BSTR Copy() const;

    int Find(WCHAR c) const;
    int Find(const WCHAR* sub) const;
    int ReverseFind(WCHAR c) const;
    int FindOneOf(const WCHAR* set) const;

    CKdString Mid(int start, int count) const;
    CKdString Left(int count) const;
    CKdString Right(int count) const;
    CKdString SpanIncluding(const WCHAR* set) const;
    CKdString SpanExcluding(const WCHAR* set) const;

    void TrimLeft();
    void TrimRight();
    void ExpandEnvironmentVariables();
    void Format(const WCHAR* format, ...);
    void FormatV(const WCHAR* format, va_list args);

    const char* GetAnsi();
    void CopyToAnsi(char*& narrow) const;
    const char* GetPlainAscii();
    void CopyToPlainAscii(char*& narrow) const;

private:
    CKdString Extract(int start, int count) const;
    void Replace(BSTR text);

    BSTR m_bstr = nullptr;
    char* m_pszAnsi = nullptr;
};

CKdString operator+(const CKdString& a, const CKdString& b);
CKdString operator+(const CKdString& a, const WCHAR* b);
CKdString operator+(const WCHAR* a, const CKdString& b);
