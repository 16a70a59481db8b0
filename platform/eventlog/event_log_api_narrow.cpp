// The narrow (UTF-8) forms of the event log calls.
#include <optional>
#include <vector>

#include "win/eventlog.h"
#include "win/text.h"

namespace {

std::optional<std::u16string> wide(LPCSTR text) {
    if (!text) return std::nullopt;
    return win::toUtf16(text);
}

LPCWSTR pointer(const std::optional<std::u16string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
    return RegisterEventSourceW(pointer(wide(serverName)), pointer(wide(sourceName)));
}

HANDLE OpenEventLogA(LPCSTR serverName, LPCSTR sourceName) {
    return OpenEventLogW(pointer(wide(serverName)), pointer(wide(sourceName)));
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    std::vector<std::u16string> texts;
    std::vector<LPCWSTR> pointers;
    if (strings) {
        for (WORD i = 0; i < numStrings; ++i) texts.push_back(win::toUtf16(win::view(strings[i])));
        for (const auto& t : texts) pointers.push_back(t.c_str());
    }
    return ReportEventW(eventLog, type, category, eventId, userSid, numStrings, dataSize,
                        strings ? pointers.data() : nullptr, rawData);
}

BOOL ClearEventLogA(HANDLE eventLog, LPCSTR backupFileName) {
    return ClearEventLogW(eventLog, pointer(wide(backupFileName)));
}

BOOL BackupEventLogA(HANDLE eventLog, LPCSTR backupFileName) {
    return BackupEventLogW(eventLog, pointer(wide(backupFileName)));
}
