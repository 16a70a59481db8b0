// Writing events, with the log manager's more-information text as the last insertion string.
#include "KdEventLog.h"

#include <mutex>

#include "KdRegKey.h"

namespace {

HRESULT lastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

// The more-information text is shared by every report of the process and computed under this lock
// on the first report and again while it is empty; each report takes a copy.
std::mutex moreInformationLock;
CKdString& moreInformation() {
    static CKdString* text = new CKdString;  // kept for the life of the process
    return *text;
}

CKdString computeMoreInformation() {
    CKdRegKey key(HKEY_LOCAL_MACHINE, u"Software\\Keldrin", true);
    key.AppendSubKey(u"ZiVezUzi\\1.0", true);
    BSTR value = nullptr;
    if (key.GetString(u"Help Web Server", &value, true, false) != ERROR_SUCCESS || SysStringLen(value) == 0) {
        SysFreeString(value);
        return CKdString();
    }
    CKdString helpServer;
    try {
        helpServer = CKdString(value);
    } catch (...) {
        SysFreeString(value);
        throw;
    }
    SysFreeString(value);
    CKdMessageFile messages(kKdFlSource);
    const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(helpServer.c_str())};
    return messages.GetMessageText(kMessageMoreInformation, arguments);
}

CKdString moreInformationText() {
    std::lock_guard<std::mutex> hold(moreInformationLock);
    CKdString& text = moreInformation();
    if (text.IsEmpty()) text = computeMoreInformation();
    return text;
}

}  // namespace

CKdEventLog::CKdEventLog(const WCHAR* source, const WCHAR* server) : m_source(source), m_server(server) { Open(); }

CKdEventLog::~CKdEventLog() { Close(); }

HRESULT CKdEventLog::Open() {
    if (m_handle) return S_OK;
    m_handle = OpenEventLogW(m_server.IsEmpty() ? nullptr : m_server.c_str(), m_source.c_str());
    if (!m_handle) {
        m_openError = lastErrorResult();
        return m_openError;
    }
    m_openError = S_OK;
    m_buffer.assign(2048, 0);
    ResetReading();
    return S_OK;
}

void CKdEventLog::Close() {
    if (!m_handle) return;
    CloseEventLog(m_handle);
    m_handle = nullptr;
}

HRESULT CKdEventLog::Report(WORD type, WORD category, DWORD eventId, PSID userSid, WORD count, DWORD dataSize,
                            const WCHAR* const* strings, const void* data) {
    CKdString more = moreInformationText();
    std::vector<LPCWSTR> all(strings, strings + (strings ? count : 0));
    all.resize(count, u"");
    all.push_back(more.c_str());
    if (!ReportEventW(m_handle, type, category, eventId, userSid, static_cast<WORD>(all.size()), dataSize, all.data(),
                      const_cast<void*>(data)))
        return lastErrorResult();
    return S_OK;
}
