#include "ToolLog.h"

#include <iostream>

#include "win/eventlog.h"
#include "win/text.h"

namespace ToolLog {

void reportFailure(const std::string& text) {
    std::cerr << "KitSettings.exe: " << text << "\n";
    HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
    if (!source) return;
    const std::u16string message = win::toUtf16(text);
    LPCWSTR strings[] = {message.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

}  // namespace ToolLog
