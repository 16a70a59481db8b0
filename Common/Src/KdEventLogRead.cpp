// Reading the event log: buffers of records, seeking by record number, and records copied out.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "KdEventLog.h"

namespace {

HRESULT lastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

// These are sequential reads, so each one continues from the handle's current read position. The
// offset argument is ignored for them.
constexpr DWORD kForwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kBackwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
// Caps how many records one buffer contributes to m_records, whatever the byte count read.
constexpr size_t kMaxRecordsPerBuffer = 2048;

// Offsets inside an EVENTLOGRECORD count in bytes from the start of the record, not in WCHARs.
const WCHAR* textAt(const EVENTLOGRECORD* raw, size_t offset) {
    return reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(raw) + offset);
}

}  // namespace

CKdEventLogRecord::CKdEventLogRecord(const EVENTLOGRECORD* raw)
    : recordNumber(raw->RecordNumber),
      timeGenerated(raw->TimeGenerated),
      timeWritten(raw->TimeWritten),
      eventId(raw->EventID),
      eventType(raw->EventType),
      category(raw->EventCategory) {
    // The source name starts right after the fixed header, and the computer name starts after the
    // source name's terminator.
    const WCHAR* sourceName = textAt(raw, sizeof(EVENTLOGRECORD));
    source = CKdString(sourceName);
    computer = CKdString(sourceName + std::char_traits<char16_t>::length(sourceName) + 1);
    const WCHAR* text = textAt(raw, raw->StringOffset);
    // The NumStrings insertion strings are packed back to back, each one null-terminated.
    for (WORD i = 0; i < raw->NumStrings; ++i) {
        strings.emplace_back(text);
        text += std::char_traits<char16_t>::length(text) + 1;
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(raw) + raw->DataOffset;
    data.assign(bytes, bytes + raw->DataLength);
}

CKdString CKdEventLogRecord::GetCategoryText() const {
    static std::mutex lock;
    // Keeps one message file per source name, loaded on first use and kept until the process ends.
    // The lock covers both the map and the loading.
    static auto* cache = new std::map<std::u16string, std::unique_ptr<CKdMessageFile>>;  // kept for the process
    std::lock_guard<std::mutex> hold(lock);
    auto& file = (*cache)[std::u16string(source.c_str())];
    if (!file) file = std::make_unique<CKdMessageFile>(source.c_str());
    // With category set, the category module is used when one is loaded, otherwise the event
    // module.
    return file->GetMessageText(category, {}, true);
}

void CKdEventLog::ResetReading() {
    m_bytesRead = 0;
    m_first = m_last = m_count = 0;
    m_records.clear();
    m_current = 0;
    m_hasRecords = false;
}

HRESULT CKdEventLog::Clear() { return ClearEventLogW(m_handle, nullptr) ? S_OK : lastErrorResult(); }

HRESULT CKdEventLog::Backup(const WCHAR* file) { return BackupEventLogW(m_handle, file) ? S_OK : lastErrorResult(); }

HRESULT CKdEventLog::GetOldestRecord(DWORD* number) {
    return GetOldestEventLogRecord(m_handle, number) ? S_OK : lastErrorResult();
}

HRESULT CKdEventLog::GetRecordCount(DWORD* count) {
    return GetNumberOfEventLogRecords(m_handle, count) ? S_OK : lastErrorResult();
}

HRESULT CKdEventLog::NotifyChange(HANDLE event) {
    return NotifyChangeEventLog(m_handle, event) ? S_OK : lastErrorResult();
}

HRESULT CKdEventLog::Reopen() {
    Close();
    return Open();
}

HRESULT CKdEventLog::ReadRaw(DWORD flags, DWORD offset, void* buffer, DWORD size, DWORD* read, DWORD* needed) {
    if (ReadEventLogW(m_handle, flags, offset, buffer, size, read, needed)) return S_OK;
    DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF ? kNoMoreRecords : HRESULT_FROM_WIN32(error);
}

HRESULT CKdEventLog::ReadBuffer(DWORD flags, DWORD offset) {
    // Starts at the size of the last buffer kept, or 2048 before any buffer exists.
    std::vector<BYTE> buffer(m_buffer.empty() ? 2048 : m_buffer.size());
    DWORD read = 0, needed = 0;
    HRESULT hr = ReadRaw(flags, offset, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &needed);
    // Reopen closes and reopens the handle. When the open succeeds, the reading state is reset.
    // The error is still returned so the caller sees it.
    if (hr == HRESULT_FROM_WIN32(ERROR_EVENTLOG_FILE_CHANGED)) {
        Reopen();
        return hr;
    }
    // Retries only once, with the exact size the first read reported.
    if (hr == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)) {
        buffer.assign(needed, 0);
        hr = ReadRaw(flags, offset, buffer.data(), needed, &read, &needed);
    }
    if (hr != S_OK) return hr;
    // On any failure above, the previous buffer and its record pointers stay as they were.
    if (read == 0) return kNoMoreRecords;

    // m_records points into m_buffer, so the two must always be replaced together.
    m_buffer = std::move(buffer);
    m_bytesRead = read;
    m_records.clear();
    // Walks the buffer by each record's Length. It stops at a partial header, at the cap, or at a
    // Length shorter than a header, which would otherwise stall or loop.
    for (DWORD at = 0; at + sizeof(EVENTLOGRECORD) <= read && m_records.size() < kMaxRecordsPerBuffer;) {
        const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(m_buffer.data() + at);
        if (record->Length < sizeof(EVENTLOGRECORD)) break;
        m_records.push_back(record);
        at += record->Length;
    }
    if (m_records.empty()) return kNoMoreRecords;
    // Backward reads deliver descending numbers. Sorting lets front and back give the lowest and
    // highest number.
    std::sort(m_records.begin(), m_records.end(),
              [](const EVENTLOGRECORD* a, const EVENTLOGRECORD* b) { return a->RecordNumber < b->RecordNumber; });
    m_first = m_records.front()->RecordNumber;
    m_last = m_records.back()->RecordNumber;
    // Counts the span of numbers, not the records found. For example, records 10 to 14 give 5.
    m_count = m_last - m_first + 1;
    m_hasRecords = true;
    return S_OK;
}

const EVENTLOGRECORD* CKdEventLog::Find(DWORD recordNumber) const {
    for (const EVENTLOGRECORD* record : m_records)
        if (record->RecordNumber == recordNumber) return record;
    return nullptr;
}

HRESULT CKdEventLog::Seek(DWORD recordNumber) {
    // Keeps reading buffers toward the target until it falls inside [m_first, m_last]. For
    // example, with m_current 50 and target 51, the read is forwards.
    while (!m_hasRecords || recordNumber < m_first || recordNumber > m_last) {
        HRESULT hr = ReadBuffer(recordNumber > m_current ? kForwards : kBackwards, 0);
        if (hr != S_OK) {
            // On failure, the position is clamped to the end of the current buffer nearest the
            // target.
            if (m_hasRecords) m_current = recordNumber > m_last ? m_last : m_first;
            return hr;
        }
    }
    m_current = recordNumber;
    return S_OK;
}

HRESULT CKdEventLog::GetCurrentRecordNumber(DWORD* number) const {
    if (!number) return E_POINTER;
    *number = m_current;
    return S_OK;
}

HRESULT CKdEventLog::GetCurrent(CKdEventLogRecord& record) {
    if (!m_hasRecords) {
        HRESULT hr = ReadBuffer(kForwards, 0);
        if (hr != S_OK) return hr;
        m_current = m_first;
    }
    // Linear search over the current buffer. A number missing from it, such as a gap, gives
    // kNoMoreRecords.
    const EVENTLOGRECORD* raw = Find(m_current);
    if (!raw) return kNoMoreRecords;
    record = CKdEventLogRecord(raw);
    return S_OK;
}

HRESULT CKdEventLog::First(CKdEventLogRecord& record) {
    for (;;) {
        // Reads backwards until the log is exhausted. Because a failed read keeps the old state,
        // the last buffer read, which holds the oldest records, remains.
        HRESULT hr = ReadBuffer(kBackwards, 0);
        if (hr == kNoMoreRecords) break;
        if (hr != S_OK) return hr;
    }
    if (!m_hasRecords) return kNoMoreRecords;
    m_current = m_first;
    return GetCurrent(record);
}

HRESULT CKdEventLog::Last(CKdEventLogRecord& record) {
    for (;;) {
        // Same as First, but forwards, so the newest buffer remains.
        HRESULT hr = ReadBuffer(kForwards, 0);
        if (hr == kNoMoreRecords) break;
        if (hr != S_OK) return hr;
    }
    if (!m_hasRecords) return kNoMoreRecords;
    m_current = m_last;
    return GetCurrent(record);
}

HRESULT CKdEventLog::Next(CKdEventLogRecord& record) {
    HRESULT hr = Seek(m_current + 1);
    return hr == S_OK ? GetCurrent(record) : hr;
}

HRESULT CKdEventLog::Previous(CKdEventLogRecord& record) {
    // Prevents 0 - 1 from wrapping to the largest record number.
    if (m_current == 0) return kNoMoreRecords;
    HRESULT hr = Seek(m_current - 1);
    return hr == S_OK ? GetCurrent(record) : hr;
}
