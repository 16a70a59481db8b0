// An event as the store keeps it, and its EVENTLOGRECORD form.
#pragma once

#include <string>
#include <vector>

#include "win/eventlog.h"

namespace win::evt {

struct StoredEvent {
    DWORD number = 0;
    DWORD timeGenerated = 0;
    DWORD timeWritten = 0;
    DWORD eventId = 0;
    WORD type = 0;
    WORD category = 0;
    std::u16string source;
    std::u16string computer;
    WORD stringCount = 0;
    std::u16string strings;  // each string followed by its terminator, as in the record
    std::vector<uint8_t> data;
};

// The strings of a report in the stored form.
std::u16string joinStrings(const std::vector<std::u16string>& strings);

DWORD recordSize(const StoredEvent& event);
// Writes recordSize(event) bytes.
void writeRecord(const StoredEvent& event, void* out);

// The insertion strings of a record.
std::vector<std::u16string> recordStrings(const EVENTLOGRECORD* record);
std::u16string recordSource(const EVENTLOGRECORD* record);

}  // namespace win::evt
