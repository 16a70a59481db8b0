// The event log (CKdEventLog, CKdEventLogRecord), message files read as data (CKdMessageFile) and the
// log manager's late-bound client. Results are HRESULTs; reading adds 259 for "no more records".
#pragma once

#include <span>
#include <vector>

#include "KdString.h"
#include "win/eventlog.h"

// The common library's own event source and its messages (in the log manager's message file).
inline constexpr WCHAR kKdFlSource[] = u"TolvexQuenta_KdFl";
constexpr DWORD kEventCaughtException = 100;
constexpr DWORD kEventRemoteCheckFailed = 103;
constexpr DWORD kEventRemoteRegistryStopped = 104;
constexpr DWORD kMessageMoreInformation = 105;
constexpr HRESULT kNoMoreRecords = 259;

class CKdEventLogRecord {
public:
    CKdEventLogRecord() = default;
    explicit CKdEventLogRecord(const EVENTLOGRECORD* raw);

    // The category's text from the source's category message file; null when there is none.
    CKdString GetCategoryText() const;

    DWORD recordNumber = 0;
    DWORD timeGenerated = 0;
    DWORD timeWritten = 0;
    DWORD eventId = 0;
    WORD eventType = 0;
    WORD category = 0;
    CKdString source;
    CKdString computer;
    std::vector<CKdString> strings;
    std::vector<BYTE> data;
};

class CKdEventLog {
public:
    CKdEventLog(const WCHAR* source, const WCHAR* server = nullptr);
    ~CKdEventLog();
    CKdEventLog(const CKdEventLog&) = delete;
    CKdEventLog& operator=(const CKdEventLog&) = delete;

    HRESULT Open();
    HRESULT GetOpenError() const { return m_openError; }
    // The caller's strings are followed by the more-information text, so count + 1 strings are written.
    HRESULT Report(WORD type, WORD category, DWORD eventId, PSID userSid, WORD count, DWORD dataSize,
                   const WCHAR* const* strings, const void* data);
    void Close();

    HRESULT Clear();
    HRESULT Backup(const WCHAR* file);
    HRESULT GetOldestRecord(DWORD* number);
    HRESULT GetRecordCount(DWORD* count);
    HRESULT NotifyChange(HANDLE event);
    HRESULT Reopen();
    HRESULT ReadRaw(DWORD flags, DWORD offset, void* buffer, DWORD size, DWORD* read, DWORD* needed);
    HRESULT ReadBuffer(DWORD flags, DWORD offset);
    HRESULT Seek(DWORD recordNumber);
    HRESULT GetCurrentRecordNumber(DWORD* number) const;
    HRESULT GetCurrent(CKdEventLogRecord& record);
    HRESULT First(CKdEventLogRecord& record);
    HRESULT Last(CKdEventLogRecord& record);
    HRESULT Next(CKdEventLogRecord& record);
    HRESULT Previous(CKdEventLogRecord& record);

private:
    void ResetReading();
    const EVENTLOGRECORD* Find(DWORD recordNumber) const;

    HANDLE m_handle = nullptr;
    HRESULT m_openError = S_OK;
    std::vector<BYTE> m_buffer;
    DWORD m_bytesRead = 0;
    DWORD m_first = 0;
    DWORD m_last = 0;
    DWORD m_count = 0;
    std::vector<const EVENTLOGRECORD*> m_records;  // ascending record numbers
    DWORD m_current = 0;
    bool m_hasRecords = false;
    CKdString m_source;
    CKdString m_server;
};

// Messages of an event source (by name, through its registry key) or of a message file (a name with a
// "."), always read as data and only from an absolute path.
class CKdMessageFile {
public:
    explicit CKdMessageFile(const WCHAR* name);
    ~CKdMessageFile();
    CKdMessageFile(const CKdMessageFile&) = delete;
    CKdMessageFile& operator=(const CKdMessageFile&) = delete;

    HMODULE Load();  // the event message module; 0 when already loaded
    void Unload();
    // The message with its inserts (wide strings) expanded, line breaks dropped; null when missing.
    CKdString GetMessageText(DWORD messageId, std::span<const DWORD_PTR> arguments = {}, bool category = false) const;

private:
    CKdString m_name;
    HMODULE m_eventModule = nullptr;
    HMODULE m_categoryModule = nullptr;
};

// The log manager ("ZiVezUzi.ZiVezUzi.1"), called late-bound in process.
HRESULT LogMgrWriteSimpleDiagnostic(const WCHAR* text, const WCHAR* second = nullptr, const WCHAR* third = nullptr,
                                    const WCHAR* fourth = nullptr);
// Falls back to the event log when the log manager cannot be called; the log manager's failure is returned.
HRESULT LogMgrLogEvent(const WCHAR* source, WORD type, WORD category, DWORD eventId, WORD count,
                       const WCHAR* const* strings);
HRESULT LogMgrLogErrorEvent(const WCHAR* source, DWORD eventId, WORD count, const WCHAR* const* strings);
