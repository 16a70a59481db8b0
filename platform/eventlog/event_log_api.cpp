// The event log calls: sources, reports, reading and maintenance.
#include <ctime>

#include "event_log_object.h"
#include "event_record.h"
#include "sources.h"
#include "syslog_mirror.h"
#include "win/eventlog.h"
#include "win/files.h"
#include "win/text.h"

namespace {

using win::evt::EventLogObject;
using win::evt::LogStore;
using win::evt::StoredEvent;

// ReportEventW rejects a report with more insertion strings than this.
constexpr WORD kMaxStrings = 256;
// readRecords takes rows from the store this many at a time, and asks for more only while a full
// batch came back.
constexpr int kReadBatch = 64;

std::u16string computerName() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // When the name can't be had, both stored events and the server check use LOCALHOST instead.
    if (!GetComputerNameW(name, &size)) return u"LOCALHOST";
    return std::u16string(name, size);
}

bool equalNoCase(std::u16string_view a, std::u16string_view b) {
    // Only ASCII a to z are folded, so any other letters compare case-sensitively.
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return upper(x) == upper(y);
           });
}

// Only this machine has a log here: null, empty or its own name (with or without "\\").
bool isThisMachine(LPCWSTR server) {
    std::u16string_view name = win::view(server);
    while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
    // After the leading backslashes are stripped, both \\HOST and HOST match; a server given as
    // nothing but backslashes counts as this machine.
    if (name.empty() || equalNoCase(name, computerName())) return true;
    SetLastError(ERROR_BAD_NETPATH);
    return false;
}

HANDLE openHandle(std::u16string log, std::u16string source) {
    auto store = LogStore::open(log);
    if (!store) return nullptr;
    int64_t generation = 0;
    // The generation is taken now so that a later ReadEventLogW can tell whether the log has been
    // cleared since this handle was opened.
    if (!store->generation(generation)) return nullptr;
    return win::insertHandle(
        std::make_shared<EventLogObject>(std::move(log), std::move(source), std::move(store), generation));
}

bool closeHandle(HANDLE handle) {
    // Only handles of an EventLogObject are closed here; a handle of any other kind stays in the
    // table and the call returns false.
    if (!win::lookupHandleAs<EventLogObject>(handle)) return false;
    win::removeHandle(handle);
    return true;
}

DWORD now() { return static_cast<DWORD>(std::time(nullptr)); }

// Fills the buffer with whole records from `from` on; the position moves past the records returned.
BOOL readRecords(EventLogObject& log, DWORD from, bool forwards, LPVOID buffer, DWORD size, DWORD* bytesRead,
                 DWORD* needed) {
    auto out = static_cast<uint8_t*>(buffer);
    DWORD used = 0;
    bool any = false;
    while (true) {
        std::vector<StoredEvent> batch;
        if (!log.store->read(from, forwards, kReadBatch, batch)) return FALSE;
        for (const StoredEvent& e : batch) {
            DWORD length = win::evt::recordSize(e);
            // used never exceeds size, so the subtraction can't wrap. A record that doesn't fit
            // ends the read if something was already copied. Otherwise only that first record's
            // length is reported: with size 100 and a first record of 120 bytes, the call fails
            // with needed set to 120.
            if (length > size - used) {
                if (any) {
                    *bytesRead = used;
                    return TRUE;
                }
                *needed = length;
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            win::evt::writeRecord(e, out + used);
            used += length;
            any = true;
            // The position moves with each record copied, so a partly filled buffer resumes right
            // after the last whole record.
            log.lastRead = e.number;
        }
        // A short batch means the store had nothing more to give, and a buffer filled exactly
        // stops without another query.
        if (batch.size() < static_cast<size_t>(kReadBatch) || used == size) break;
        // The next batch starts one record past the last one read, in the reading direction; a
        // backwards read stops once record 1 has been returned.
        from = forwards ? *log.lastRead + 1 : *log.lastRead - 1;
        if (!forwards && *log.lastRead <= 1) break;
    }
    // Nothing lay at or beyond the position in the reading direction.
    if (!any) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    *bytesRead = used;
    return TRUE;
}

}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
    if (!isThisMachine(serverName)) return nullptr;
    // An empty source name is refused here, though OpenEventLogW accepts one.
    if (!sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The source is mapped to the log it belongs to, and the handle reports under the source's own
    // name.
    return openHandle(win::evt::logOfSource(sourceName), sourceName);
}

BOOL DeregisterEventSource(HANDLE eventLog) { return closeHandle(eventLog) ? TRUE : FALSE; }

HANDLE OpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName) {
    if (!isThisMachine(serverName)) return nullptr;
    if (!sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Here the name given is taken as the name of the log itself.
    return openHandle(win::evt::logNamed(sourceName), sourceName);
}

BOOL CloseEventLog(HANDLE eventLog) { return closeHandle(eventLog) ? TRUE : FALSE; }

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings, DWORD dataSize,
                  LPCWSTR* strings, LPVOID rawData) {
    auto log = win::lookupHandleAs<EventLogObject>(eventLog);
    if (!log) return FALSE;
    // At most kMaxStrings strings are allowed, and a nonzero count or size with no pointer behind
    // it is refused.
    if (numStrings > kMaxStrings || (numStrings && !strings) || (dataSize && !rawData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::u16string> texts;
    for (WORD i = 0; i < numStrings; ++i) texts.emplace_back(win::view(strings[i]));
    StoredEvent event;
    event.timeGenerated = event.timeWritten = now();
    event.eventId = eventId;
    event.type = type;
    event.category = category;
    event.source = log->source;
    event.computer = computerName();
    event.stringCount = numStrings;
    // Stored as each string followed by its terminator, the same layout the record's string area
    // uses.
    event.strings = win::evt::joinStrings(texts);
    auto data = static_cast<const uint8_t*>(rawData);
    if (dataSize) event.data.assign(data, data + dataSize);
    // append assigns the record number; mirroring to syslog happens only after the event is
    // stored.
    if (!log->store->append(event)) return FALSE;
    win::evt::mirrorToSyslog(log->log, event, texts);
    return TRUE;
}

BOOL ReadEventLogW(HANDLE eventLog, DWORD readFlags, DWORD recordOffset, LPVOID buffer, DWORD numberOfBytesToRead,
                   DWORD* bytesRead, DWORD* minNumberOfBytesNeeded) {
    auto log = win::lookupHandleAs<EventLogObject>(eventLog);
    if (!log) return FALSE;
    // Exactly one of sequential and seek, and exactly one of forwards and backwards, must be set.
    bool sequential = readFlags & EVENTLOG_SEQUENTIAL_READ, seek = readFlags & EVENTLOG_SEEK_READ;
    bool forwards = readFlags & EVENTLOG_FORWARDS_READ, backwards = readFlags & EVENTLOG_BACKWARDS_READ;
    if (sequential == seek || forwards == backwards || !bytesRead || !minNumberOfBytesNeeded ||
        (!buffer && numberOfBytesToRead)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesRead = 0;
    *minNumberOfBytesNeeded = 0;

    // The mutex is held across both the generation check and the read, so two reads on one handle
    // can't interleave their positions.
    std::lock_guard lock(log->mutex);
    int64_t generation = 0;
    if (!log->store->generation(generation)) return FALSE;
    if (generation != log->generation) {  // cleared through another handle: start over
        // The new generation is adopted before failing, so a retried call starts from the
        // beginning instead of failing again.
        log->generation = generation;
        log->lastRead.reset();
        SetLastError(ERROR_EVENTLOG_FILE_CHANGED);
        return FALSE;
    }

    DWORD from = 0;
    if (seek) {
        DWORD oldest = 0, newest = 0;
        if (!log->store->oldest(oldest) || !log->store->newest(newest)) return FALSE;
        // An oldest of 0 means the log is empty, so a seek into an empty log is refused.
        if (recordOffset < oldest || recordOffset > newest || oldest == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // A seek read starts exactly at recordOffset, and the sequential position still moves with
        // whatever is read.
        from = recordOffset;
    } else if (log->lastRead) {
        // A backwards read that has already returned record 1 has nothing left to give.
        if (!forwards && *log->lastRead <= 1) {
            SetLastError(ERROR_HANDLE_EOF);
            return FALSE;
        }
        from = forwards ? *log->lastRead + 1 : *log->lastRead - 1;
    } else if (forwards) {
        // A forwards query from 0 matches number >= 0, so it reaches the oldest record whatever
        // its number is.
        from = 0;
    } else if (!log->store->newest(from)) {
        return FALSE;
    }
    return readRecords(*log, from, forwards, buffer, numberOfBytesToRead, bytesRead, minNumberOfBytesNeeded);
}

BOOL GetNumberOfEventLogRecords(HANDLE eventLog, PDWORD numberOfRecords) {
    auto log = win::lookupHandleAs<EventLogObject>(eventLog);
    if (!log) return FALSE;
    if (!numberOfRecords) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return log->store->count(*numberOfRecords) ? TRUE : FALSE;
}

BOOL GetOldestEventLogRecord(HANDLE eventLog, PDWORD oldestRecord) {
    auto log = win::lookupHandleAs<EventLogObject>(eventLog);
    if (!log) return FALSE;
    if (!oldestRecord) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return log->store->oldest(*oldestRecord) ? TRUE : FALSE;
}

BOOL BackupEventLogW(HANDLE eventLog, LPCWSTR backupFileName) {
    auto log = win::lookupHandleAs<EventLogObject>(eventLog);
    if (!log) return FALSE;
    if (!backupFileName || !*backupFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A name that hostPath can't map fails the call.
    auto file = win::hostPath(backupFileName);
    return file && log->store->backup(*file) ? TRUE : FALSE;
}

BOOL ClearEventLogW(HANDLE eventLog, LPCWSTR backupFileName) {
    auto log = win::lookupHandleAs<EventLogObject>(eventLog);
    if (!log) return FALSE;
    // The backup runs first and outside the mutex, and if it fails nothing is cleared.
    if (backupFileName && !BackupEventLogW(eventLog, backupFileName)) return FALSE;
    std::lock_guard lock(log->mutex);
    // This handle adopts the new generation, so its own next read doesn't report
    // ERROR_EVENTLOG_FILE_CHANGED; other open handles will.
    if (!log->store->clear() || !log->store->generation(log->generation)) return FALSE;
    log->lastRead.reset();
    return TRUE;
}

BOOL NotifyChangeEventLog(HANDLE eventLog, HANDLE event) {
    auto log = win::lookupHandleAs<EventLogObject>(eventLog);
    if (!log) return FALSE;
    auto target = win::lookupHandle(event);
    if (!target) return FALSE;
    // Each call starts another watcher, even for an event that is already registered.
    auto watcher = win::evt::ChangeWatcher::start(log->store->file(), std::move(target));
    if (!watcher) return FALSE;
    // The lock covers only the list, not the starting of the watcher.
    std::lock_guard lock(log->mutex);
    log->watchers.push_back(std::move(watcher));
    return TRUE;
}
