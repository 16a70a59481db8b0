#include "system_message.h"

#include "win/resources.h"
#include "win/text.h"

std::string systemMessage(DWORD error) {
    WCHAR buffer[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  buffer, 512, nullptr);
    std::string text = win::toUtf8(std::u16string_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
