// The event log: logs "Application", "System" (and any log registered under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog) kept per machine root, shared by every process of the machine.
// Each report is also sent to syslog with its message text.
#pragma once

#include <optional>
#include <string>

#include "win/base.h"

using PSID = void*;

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;

// Followed by the source name and computer name (UTF-16, terminated), the user SID, the insertion strings
// (each terminated) at StringOffset, the data at DataOffset, padding to a DWORD boundary, and Length again.
struct EVENTLOGRECORD {
    DWORD Length;
    DWORD Reserved;  // 0x654C664C, "LfLe"
    DWORD RecordNumber;
    DWORD TimeGenerated;  // seconds since 1970-01-01 UTC
    DWORD TimeWritten;
    DWORD EventID;
    WORD EventType;
    WORD NumStrings;
    WORD EventCategory;
    WORD ReservedFlags;
    DWORD ClosingRecordNumber;
    DWORD StringOffset;
    DWORD UserSidLength;
    DWORD UserSidOffset;
    DWORD DataLength;
    DWORD DataOffset;
};
using PEVENTLOGRECORD = EVENTLOGRECORD*;
constexpr DWORD ELF_LOG_SIGNATURE = 0x654C664C;

// A source without a registry key logs to "Application". A server name other than this machine's fails
// with ERROR_BAD_NETPATH.
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName);
BOOL DeregisterEventSource(HANDLE eventLog);
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData);

// An unknown log name opens "Application". The handle also reports, with the name given as the source.
HANDLE OpenEventLogW(LPCWSTR serverName, LPCWSTR sourceName);
HANDLE OpenEventLogA(LPCSTR serverName, LPCSTR sourceName);
BOOL ReadEventLogW(HANDLE eventLog, DWORD readFlags, DWORD recordOffset, LPVOID buffer, DWORD numberOfBytesToRead,
                   DWORD* bytesRead, DWORD* minNumberOfBytesNeeded);
BOOL GetNumberOfEventLogRecords(HANDLE eventLog, PDWORD numberOfRecords);
BOOL GetOldestEventLogRecord(HANDLE eventLog, PDWORD oldestRecord);
// The backup is a copy of the log's store; an existing file is not overwritten (ERROR_ALREADY_EXISTS).
BOOL ClearEventLogW(HANDLE eventLog, LPCWSTR backupFileName);
BOOL ClearEventLogA(HANDLE eventLog, LPCSTR backupFileName);
BOOL BackupEventLogW(HANDLE eventLog, LPCWSTR backupFileName);
BOOL BackupEventLogA(HANDLE eventLog, LPCSTR backupFileName);
BOOL CloseEventLog(HANDLE eventLog);
// Sets the event whenever the log changes (a record written by any process, a clear), until the log handle closes.
BOOL NotifyChangeEventLog(HANDLE eventLog, HANDLE event);

namespace win {

// The message text of a record read from a log: the message of its event id in the source's "EventMessageFile"
// (read as data, never run), with the record's strings as inserts. nullopt when the source has no message file
// or the file has no such message.
std::optional<std::u16string> eventMessageText(std::u16string_view logName, const EVENTLOGRECORD* record);

}  // namespace win
