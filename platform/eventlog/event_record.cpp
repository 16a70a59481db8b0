/*
 * Lays a StoredEvent out as an EVENTLOGRECORD: the fixed header, the source and computer names,
 * the joined insertion strings, the raw data, and the record's length repeated in a final DWORD.
 * layoutOf computes every offset in one place, so recordSize and writeRecord always agree on how
 * many bytes a caller must provide. recordStrings and recordSource read such a record back,
 * bounded by its Length field.
 */
#include "event_record.h"

#include <cstring>

namespace win::evt {
namespace {

// Rounds up to a multiple of 4: pad4(13) is 16, and pad4(16) stays 16.
constexpr DWORD pad4(DWORD n) { return (n + 3) & ~DWORD{3}; }

struct Layout {
    DWORD sourceOffset, computerOffset, sidOffset, stringOffset, dataOffset, length;
};

Layout layoutOf(const StoredEvent& e) {
    Layout l{};
    l.sourceOffset = sizeof(EVENTLOGRECORD);
    // Names are UTF-16 with their terminator, so a 6-character source takes 14 bytes.
    l.computerOffset = l.sourceOffset + static_cast<DWORD>((e.source.size() + 1) * 2);
    l.sidOffset = pad4(l.computerOffset + static_cast<DWORD>((e.computer.size() + 1) * 2));
    // With no SID, the strings begin right where the SID would sit, so UserSidOffset equals
    // StringOffset.
    l.stringOffset = l.sidOffset;  // no user SID is recorded
    l.dataOffset = l.stringOffset + static_cast<DWORD>(e.strings.size() * 2);
    // The data end is padded to 4 bytes, then a DWORD holding the length follows; a dataOffset of
    // 100 with 3 data bytes gives pad4(103) + 4 = 108.
    l.length = pad4(l.dataOffset + static_cast<DWORD>(e.data.size())) + sizeof(DWORD);
    return l;
}

}  // namespace

std::u16string joinStrings(const std::vector<std::u16string>& strings) {
    std::u16string joined;
    for (const auto& s : strings) {
        joined += s;
        joined += u'\0';
    }
    return joined;
}

DWORD recordSize(const StoredEvent& event) { return layoutOf(event).length; }

void writeRecord(const StoredEvent& e, void* out) {
    Layout l = layoutOf(e);
    auto bytes = static_cast<uint8_t*>(out);
    // Zeroing first fills the padding bytes, which nothing else writes.
    std::memset(bytes, 0, l.length);
    EVENTLOGRECORD header{};
    header.Length = l.length;
    header.Reserved = ELF_LOG_SIGNATURE;
    header.RecordNumber = e.number;
    header.TimeGenerated = e.timeGenerated;
    header.TimeWritten = e.timeWritten;
    header.EventID = e.eventId;
    header.EventType = e.type;
    header.NumStrings = e.stringCount;
    header.EventCategory = e.category;
    header.StringOffset = l.stringOffset;
    header.UserSidLength = 0;
    header.UserSidOffset = l.sidOffset;
    header.DataLength = static_cast<DWORD>(e.data.size());
    header.DataOffset = l.dataOffset;
    std::memcpy(bytes, &header, sizeof header);
    std::memcpy(bytes + l.sourceOffset, e.source.c_str(), (e.source.size() + 1) * 2);
    std::memcpy(bytes + l.computerOffset, e.computer.c_str(), (e.computer.size() + 1) * 2);
    if (!e.strings.empty()) std::memcpy(bytes + l.stringOffset, e.strings.data(), e.strings.size() * 2);
    if (!e.data.empty()) std::memcpy(bytes + l.dataOffset, e.data.data(), e.data.size());
    // The length is repeated in the last DWORD that layoutOf reserved for it.
    std::memcpy(bytes + l.length - sizeof(DWORD), &l.length, sizeof(DWORD));
}

std::vector<std::u16string> recordStrings(const EVENTLOGRECORD* record) {
    std::vector<std::u16string> strings;
    auto base = reinterpret_cast<const uint8_t*>(record);
    const uint8_t* p = base + record->StringOffset;
    // end stops before the trailing length DWORD, so strings are never read out of it.
    const uint8_t* end = base + record->Length - sizeof(DWORD);
    // The loop stops after NumStrings strings or when the bytes run out, and a string with no
    // terminator ends at end.
    for (WORD i = 0; i < record->NumStrings && p + 2 <= end; ++i) {
        std::u16string s;
        char16_t c;
        while (p + 2 <= end) {
            std::memcpy(&c, p, 2);
            p += 2;
            if (c == u'\0') break;
            s += c;
        }
        strings.push_back(std::move(s));
    }
    return strings;
}

std::u16string recordSource(const EVENTLOGRECORD* record) {
    auto base = reinterpret_cast<const uint8_t*>(record);
    std::u16string s;
    char16_t c;
    // The source begins right after the header, and a missing terminator stops the scan at Length.
    for (DWORD at = sizeof(EVENTLOGRECORD); at + 2 <= record->Length; at += 2) {
        std::memcpy(&c, base + at, 2);
        if (c == u'\0') break;
        s += c;
    }
    return s;
}

}  // namespace win::evt
