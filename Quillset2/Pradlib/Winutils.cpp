#include "Winutils.h"

#include <algorithm>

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
    std::u16string last(lastSeparator == path.npos ? path : path.substr(lastSeparator + 1));
    if (extent(last) > width || lastSeparator == path.npos) return last;
    // The head: the first two characters; for a UNC path the server, and the share too when the path
    // is more than three characters longer than its last component.
    size_t headEnd = 2;
    if (path.starts_with(u"\\\\")) {
        headEnd = std::min(path.find(u'\\', 2), path.size());
        if (path.size() > last.size() + 3 && headEnd < path.size())
            headEnd = std::min(path.find(u'\\', headEnd + 1), path.size());
    }
    // The shortest tail that starts at a backslash behind the head is the last component's.
    if (lastSeparator < headEnd) return last;
    std::u16string shortened(path.substr(0, headEnd));
    shortened += u"\\...";
    shortened += path.substr(lastSeparator);
    return extent(shortened) <= width ? shortened : last;
}

std::u16string FitTextToWidth(std::u16string_view text, int width, const TextExtent& extent) {
    if (extent(text) < width) return std::u16string(text);
    constexpr std::u16string_view ellipsis = u"... ";
    if (width < extent(ellipsis)) return {};
    std::u16string cut(text);
    while (!cut.empty() && extent(cut + std::u16string(ellipsis)) > width) cut.pop_back();
    return cut + std::u16string(ellipsis);
}
