/*
 * Returns the system's text for an error code as UTF-8 with trailing CR and LF removed; a zero
 * length from FormatMessageW gives an empty string.
 */
#include "win/resources.h"
#include "win/text.h"

namespace win {

std::string systemMessageText(DWORD error) {
    WCHAR buffer[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  buffer, 512, nullptr);
    std::string text = toUtf8(std::u16string_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace win
