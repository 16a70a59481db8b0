/*
 * Shares a short cookie between processes through a named, pagefile-backed section of sectionSize
 * bytes. Create names a new section after a fresh GUID and maps it, Open maps an existing section
 * by name, and SetCookie and CompareCookie write and compare bytes at the start of the mapped
 * view. Create or Open must succeed first, or those two return E_UNEXPECTED. Record keeps Win32
 * failures for GetLastErrorInfo, and guarded turns anything thrown into a returned HRESULT. Close
 * and the destructor give back the view and the handle through Release.
 */
#include "KdObcj.h"

#include <cstring>

#include "KdException.h"
#include "win/com.h"
#include "win/sync.h"

namespace {

const WCHAR kSourceFile[] = u"KdObcj";
const WCHAR kSourcePath[] = u"Common\\Src\\KdObcj.cpp";

// The source lines this file reports for its failures and catch sites.
constexpr LONG kLineCreateGuid = 51;
constexpr LONG kLineCreateMapping = 105;
constexpr LONG kLineCreateView = 116;
constexpr LONG kLineCreateCatch = 121;
constexpr LONG kLineOpenMapping = 172;
constexpr LONG kLineOpenView = 182;
constexpr LONG kLineOpenCatch = 187;
constexpr LONG kLineCloseCatch = 218;
constexpr LONG kLineOtherCatch = 230;

// Runs a method body; a thrown HRESULT (or anything else, as E_FAIL) is reported and returned.
template <class Body>
HRESULT guarded(LONG catchLine, Body body) noexcept {
    try {
        return body();
    } catch (HRESULT hr) {
        ReportCaughtException(kSourceFile, catchLine, hr);
        return hr;
    } catch (...) {
        ReportCaughtException(kSourceFile, catchLine, E_FAIL);
        return E_FAIL;
    }
}

}  // namespace

CKdOnBoxCookieJar::~CKdOnBoxCookieJar() { Release(); }

// Keeps the failing line, the Win32 error and the method name for GetLastErrorInfo. It always
// yields E_UNEXPECTED, so the specific error shows only there.
HRESULT CKdOnBoxCookieJar::Record(LONG line, DWORD error, const WCHAR* method) {
    m_errorLine = line;
    m_error = error;
    m_errorMethod = CKdString(method);
    return E_UNEXPECTED;
}

// Unmaps before closing the handle, then nulls both, so a second call does nothing, such as the
// destructor after Close.
void CKdOnBoxCookieJar::Release() {
    if (m_view) UnmapViewOfFile(m_view);
    if (m_mapping) CloseHandle(m_mapping);
    m_view = nullptr;
    m_mapping = nullptr;
    m_state = 0;
}

// The new view is mapped before the old one is unmapped, so on failure m_view and m_state stay as
// they were. Size 0 maps the whole section.
HRESULT CKdOnBoxCookieJar::MapView(LONG failureLine, const WCHAR* method) {
    void* view = MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view) return Record(failureLine, GetLastError(), method);
    if (m_view) UnmapViewOfFile(m_view);
    m_view = view;
    m_state = 1;  // holds a section
    return S_OK;
}

HRESULT CKdOnBoxCookieJar::Create() {
    return guarded(kLineCreateCatch, [&] {
        GUID guid{};
        HRESULT hr = CoCreateGuid(&guid);
        if (FAILED(hr)) return Record(kLineCreateGuid, static_cast<DWORD>(hr), u"CKdOnBoxCookieJar::CreateTempFileName");
        WCHAR text[64];
        // 64 WCHARs hold the 38-character braced GUID with its terminator.
        StringFromGUID2(guid, text, 64);
        m_name = CKdString(u"Global\\") + text;

        // The section is the creator's: the platform gives named objects to their owner and root only.
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
        HANDLE mapping =
            CreateFileMappingW(INVALID_HANDLE_VALUE, &security, PAGE_READWRITE, 0, sectionSize, m_name.c_str());
        if (!mapping) return Record(kLineCreateMapping, GetLastError(), u"CKdOnBoxCookieJar::Create");
        // The old mapping is closed only once the new one exists, so a failed CreateFileMappingW
        // keeps the previous handle.
        if (m_mapping) CloseHandle(m_mapping);
        m_mapping = mapping;
        return MapView(kLineCreateView, u"CKdOnBoxCookieJar::Create");
    });
}

HRESULT CKdOnBoxCookieJar::GetName(VARIANT* name) {
    return guarded(kLineOtherCatch, [&] {
        // VariantClear frees what *name held, so it must be an initialized VARIANT.
        if (!name) return E_POINTER;
        HRESULT hr = VariantClear(name);
        if (FAILED(hr)) return hr;
        name->bstrVal = CKdString(m_name).EnsureNotNull().Detach();
        name->vt = VT_BSTR;
        return S_OK;
    });
}

HRESULT CKdOnBoxCookieJar::CheckAccess(const BYTE* cookie, ULONG count) const {
    if (!cookie || count == 0 || count > sectionSize) return E_INVALIDARG;
    if (!m_view) return E_UNEXPECTED;
    return S_OK;
}

HRESULT CKdOnBoxCookieJar::SetCookie(const BYTE* cookie, ULONG count) {
    HRESULT hr = CheckAccess(cookie, count);
    if (FAILED(hr)) return hr;
    // Only the first count bytes are written; the rest of the section keeps its earlier bytes.
    std::memcpy(m_view, cookie, count);
    return S_OK;
}

HRESULT CKdOnBoxCookieJar::Open(const WCHAR* name) {
    return guarded(kLineOpenCatch, [&] {
        // A null name reuses the name kept by an earlier Create or Open.
        if (name) m_name = CKdString(name);
        HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, m_name.c_str());
        if (!mapping) return Record(kLineOpenMapping, GetLastError(), u"CKdOnBoxCookieJar::Open");
        if (m_mapping) CloseHandle(m_mapping);
        m_mapping = mapping;
        return MapView(kLineOpenView, u"CKdOnBoxCookieJar::Open");
    });
}

HRESULT CKdOnBoxCookieJar::CompareCookie(const BYTE* cookie, ULONG count) {
    HRESULT hr = CheckAccess(cookie, count);
    if (FAILED(hr)) return hr;
    // Reading through volatile makes each stored byte load from the view. The OR of all XORs is
    // zero only when every one of the first count bytes matches.
    const volatile BYTE* stored = static_cast<const volatile BYTE*>(m_view);
    BYTE difference = 0;
    for (ULONG i = 0; i < count; ++i) difference |= static_cast<BYTE>(stored[i] ^ cookie[i]);
    return difference == 0 ? S_OK : E_ACCESSDENIED;
}

HRESULT CKdOnBoxCookieJar::Close() {
    return guarded(kLineCloseCatch, [&] {
        Release();
        return S_OK;
    });
}

HRESULT CKdOnBoxCookieJar::GetLastErrorInfo(LONG* line, DWORD* error, BSTR* sourceFile, BSTR* method) {
    return guarded(kLineOtherCatch, [&] {
        // Each pointer is optional. Before any recorded failure the line is -1 and the method
        // comes back null.
        if (line) *line = m_errorLine;
        if (error) *error = m_error;
        if (sourceFile) *sourceFile = CKdString(kSourcePath).Detach();
        if (method) *method = m_errorMethod.IsEmpty() ? nullptr : CKdString(m_errorMethod).Detach();
        return S_OK;
    });
}
