/*
 * Reads the machine's Application event log front to back and hands each record to a callback;
 * applicationEvents keeps the records of one source.
 */
#include "testsupport/event_log.h"

namespace testsupport {

void forEachApplicationRecord(const std::function<void(const EVENTLOGRECORD&)>& visit) {
    HANDLE log = OpenEventLogW(nullptr, u"Application");
    if (!log) return;
    std::vector<BYTE> buffer(64 * 1024);
    DWORD read = 0, needed = 0;
    while (ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &read, &needed)) {
        // A read fills the buffer with whole records back to back, and each record's Length steps
        // to the next one.
        for (DWORD at = 0; at < read;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
            visit(*record);
            at += record->Length;
        }
    }
    CloseEventLog(log);
}

std::vector<std::u16string> applicationEvents(std::u16string_view source) {
    std::vector<std::u16string> texts;
    forEachApplicationRecord([&](const EVENTLOGRECORD& record) {
        const auto* start = reinterpret_cast<const BYTE*>(&record);
        // The source name is the first string after the fixed record header, and StringOffset
        // counts from the record's start.
        if (std::u16string_view(reinterpret_cast<const WCHAR*>(&record + 1)) == source && record.NumStrings > 0)
            texts.emplace_back(reinterpret_cast<const WCHAR*>(start + record.StringOffset));
    });
    return texts;
}

}  // namespace testsupport
