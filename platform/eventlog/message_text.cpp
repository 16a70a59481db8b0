/*
 * Looks up an event's message text. It loads each message file registered for the source under
 * that log as a data file, one at a time. The first file that holds the event id supplies the
 * template, which is formatted with the event's strings as inserts. Files that fail to load or
 * lack the id are skipped. The EVENTLOGRECORD entry point first resolves the log name and takes
 * the source and strings from the record.
 */
#include "message_text.h"

#include "event_record.h"
#include "sources.h"
#include "win/eventlog.h"
#include "win/resources.h"

namespace win::evt {

std::optional<std::u16string> messageText(std::u16string_view log, std::u16string_view source, DWORD eventId,
                                          const std::vector<std::u16string>& strings) {
    std::vector<DWORD_PTR> arguments;
    // These pointers refer into `strings`, which the caller keeps alive for the whole call.
    for (const auto& s : strings) arguments.push_back(reinterpret_cast<DWORD_PTR>(s.c_str()));
    for (const auto& file : eventMessageFiles(log, source)) {
        // Message files are read as data: nothing in them runs.
        HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!module) continue;
        auto text = win::findModuleMessage(module, eventId, 0);
        FreeLibrary(module);
        if (text) return win::formatMessageText(*text, arguments, 0);
    }
    return std::nullopt;
}

}  // namespace win::evt

std::optional<std::u16string> win::eventMessageText(std::u16string_view logName, const EVENTLOGRECORD* record) {
    if (!record) return std::nullopt;
    return evt::messageText(evt::logNamed(logName), evt::recordSource(record), record->EventID, evt::recordStrings(record));
}
