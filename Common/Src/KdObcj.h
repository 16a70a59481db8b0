// CKdOnBoxCookieJar: a named 16-byte shared-memory section ("Global\{GUID}") that carries the on-box
// cookie from its creator to a reader on the same machine. The section is reachable only by the
// creator's account and the machine's administrator. Methods return HRESULTs and never throw.
#pragma once

#include "KdString.h"
#include "win/oleaut.h"

class CKdOnBoxCookieJar {
public:
    static constexpr ULONG sectionSize = 16;

    CKdOnBoxCookieJar() = default;
    virtual ~CKdOnBoxCookieJar();
    CKdOnBoxCookieJar(const CKdOnBoxCookieJar&) = delete;
    CKdOnBoxCookieJar& operator=(const CKdOnBoxCookieJar&) = delete;

    HRESULT Create();
    HRESULT GetName(VARIANT* name);
    // E_INVALIDARG for no bytes or more than the section holds, E_UNEXPECTED without a section.
    HRESULT SetCookie(const BYTE* cookie, ULONG count);
    HRESULT Open(const WCHAR* name);
    // S_OK or E_ACCESSDENIED; all bytes are compared whatever differs.
    HRESULT CompareCookie(const BYTE* cookie, ULONG count);
    HRESULT Close();
    HRESULT GetLastErrorInfo(LONG* line, DWORD* error, BSTR* sourceFile, BSTR* method);

private:
    HRESULT Record(LONG line, DWORD error, const WCHAR* method);
    HRESULT MapView(LONG failureLine, const WCHAR* method);
    HRESULT CheckAccess(const BYTE* cookie, ULONG count) const;
    void Release();

    CKdString m_name;
    HANDLE m_mapping = nullptr;
    void* m_view = nullptr;
    DWORD m_state = 0;
    LONG m_errorLine = -1;
    DWORD m_error = 0;
    CKdString m_errorMethod;
};
