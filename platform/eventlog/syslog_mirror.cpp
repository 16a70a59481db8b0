/*
 * Copies a reported event to the host's syslog as one line. The text is the event's message text
 * or, when there is none, its strings joined by ", ". The line is tagged with the source, the log,
 * the low word of the event id and the record number. For example: "OrvikTest[Application] event
 * 100 record 1: Plain event from here".
 */
#include "syslog_mirror.h"

#include <syslog.h>

#include <cstdio>

#include "message_text.h"
#include "win/text.h"

namespace win::evt {
namespace {

int priorityOf(WORD type) {
    switch (type) {
        case EVENTLOG_ERROR_TYPE: return LOG_ERR;
        case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
        case EVENTLOG_AUDIT_SUCCESS:
        case EVENTLOG_AUDIT_FAILURE: return LOG_NOTICE;
        default: return LOG_INFO;
    }
}

// One line: line breaks become spaces, trailing blanks go.
std::string oneLine(const std::u16string& text) {
    // Conversion comes first because UTF-8 bytes of multibyte characters are never equal to these
    // ASCII control characters, so replacing bytes cannot split a character.
    std::string line = win::toUtf8(text);
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

void mirrorToSyslog(std::u16string_view log, const StoredEvent& event, const std::vector<std::u16string>& strings) {
    std::u16string text;
    if (auto message = messageText(log, event.source, event.eventId, strings)) {
        text = *message;
    } else {
        // Fallback when no message file gives a text, for example {"a", "b"} becomes "a, b".
        for (size_t i = 0; i < strings.size(); ++i) text += (i ? u", " : u"") + strings[i];
    }
    char id[16];
    // Only the low 16 bits are shown, so 0x40070001 prints as "1".
    std::snprintf(id, sizeof id, "%u", event.eventId & 0xFFFF);
    std::string source = win::toUtf8(event.source), logName = win::toUtf8(std::u16string(log));
    // The facility goes with each message, so the process's own openlog settings are left alone.
    syslog(LOG_USER | priorityOf(event.type), "%s[%s] event %s record %u: %s", source.c_str(), logName.c_str(), id,
           event.number, oneLine(text).c_str());
}

}  // namespace win::evt
