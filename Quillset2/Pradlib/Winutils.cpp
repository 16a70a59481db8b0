#include "Winutils.h"

#include <cstdlib>

#include "win/sync.h"

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::u16string NumberToText(LONG value, bool grouping) {
    std::u16string digits;
    unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    int count = 0;
    do {
        if (grouping && count > 0 && count % 3 == 0) digits.insert(digits.begin(), u',');
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
        ++count;
    } while (magnitude != 0);
    return value < 0 ? u"-" + digits : digits;
}

std::u16string FitPathToWidth(std::u16string_view path, int width, const TextExtent& extent) {
    if (extent(path) <= width) return std::u16string(path);
    size_t lastSeparator = path.find_last_of(u'\\');
    std::u16string_view last = lastSeparator == path.npos ? path : path.substr(lastSeparator + 1);
    if (extent(last) > width) return std::u16string(last);
    // The head: the first two characters, or for a UNC path the server and share.
    size_t headEnd = 2;
    if (path.starts_with(u"\\\\")) {
        size_t server = path.find(u'\\', 2);
        size_t share = server == path.npos ? path.npos : path.find(u'\\', server + 1);
        headEnd = share == path.npos ? path.size() : share;
    }
    std::u16string head(path.substr(0, headEnd));
    head += u"\\...";
    for (size_t at = path.find(u'\\', headEnd + 1); at != path.npos && at <= lastSeparator; at = path.find(u'\\', at + 1)) {
        std::u16string candidate = head + std::u16string(path.substr(at));
        if (extent(candidate) <= width) return candidate;
    }
    return std::u16string(last);
}

std::u16string FitTextToWidth(std::u16string_view text, int width, const TextExtent& extent) {
    if (extent(text) < width) return std::u16string(text);
    constexpr std::u16string_view ellipsis = u"... ";
    if (width < extent(ellipsis)) return {};
    std::u16string cut(text);
    while (!cut.empty() && extent(cut + std::u16string(ellipsis)) > width) cut.pop_back();
    return cut + std::u16string(ellipsis);
}
