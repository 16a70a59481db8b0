// The narrow (UTF-8) forms of the event log calls.
#include <vector>

#include "win/eventlog.h"
#include "win/text.h"

using win::WideCopy;

HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
    // The wide copies live until the end of the full expression, so their pointers stay valid
    // throughout the wide call.
    return RegisterEventSourceW(WideCopy(serverName).get(), WideCopy(sourceName).get());
}

HANDLE OpenEventLogA(LPCSTR serverName, LPCSTR sourceName) {
    return OpenEventLogW(WideCopy(serverName).get(), WideCopy(sourceName).get());
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
    std::vector<std::u16string> texts;
    std::vector<LPCWSTR> pointers;
    // Pointers are taken only after texts is complete, since growing the vector could move the
    // strings and leave earlier pointers dangling.
    if (strings) {
        for (WORD i = 0; i < numStrings; ++i) texts.push_back(win::toUtf16(win::view(strings[i])));
        for (const auto& t : texts) pointers.push_back(t.c_str());
    }
    // A null array stays null, so ReportEventW's own check rejects a nonzero count.
    return ReportEventW(eventLog, type, category, eventId, userSid, numStrings, dataSize,
                        strings ? pointers.data() : nullptr, rawData);
}

BOOL ClearEventLogA(HANDLE eventLog, LPCSTR backupFileName) {
    return ClearEventLogW(eventLog, WideCopy(backupFileName).get());
}

BOOL BackupEventLogA(HANDLE eventLog, LPCSTR backupFileName) {
    return BackupEventLogW(eventLog, WideCopy(backupFileName).get());
}
