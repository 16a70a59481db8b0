// DATE values as text, in the layer's fixed en-US forms.
#include <regex>

#include "calendar.h"
#include "win/text.h"

namespace win::oleaut {

std::optional<std::u16string> formatDate(DATE value) {
    auto parts = splitDate(value);
    if (!parts) return std::nullopt;
    std::string date = std::to_string(parts->month) + "/" + std::to_string(parts->day) + "/" +
                       std::to_string(parts->year);
    char time[32];
    int hour12 = parts->hour % 12 == 0 ? 12 : parts->hour % 12;
    std::snprintf(time, sizeof time, "%d:%02d:%02d %s", hour12, parts->minute, parts->second,
                  parts->hour < 12 ? "AM" : "PM");
    bool dayZero = parts->year == 1899 && parts->month == 12 && parts->day == 30;
    bool midnight = parts->hour == 0 && parts->minute == 0 && parts->second == 0;
    std::string text = dayZero ? time : midnight ? date : date + " " + time;
    return toUtf16(text);
}

std::optional<DATE> parseDate(std::u16string_view text) {
    static const std::regex form(
        R"(^\s*(?:(\d{1,4})[/-](\d{1,2})[/-](\d{1,4}))?(?:[\sT]*(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*([AaPp][Mm]?)?)?\s*$)");
    std::string narrow = toUtf8(text);
    std::smatch match;
    if (!std::regex_match(narrow, match, form) || (!match[1].matched && !match[4].matched)) return std::nullopt;

    int year = 1899, month = 12, day = 30;
    if (match[1].matched) {
        int first = std::stoi(match[1]), second = std::stoi(match[2]), third = std::stoi(match[3]);
        if (match[1].length() >= 3) {
            year = first, month = second, day = third;
        } else {
            month = first, day = second, year = third;
            if (match[3].length() <= 2) year += year < 30 ? 2000 : 1900;
        }
    }
    int hour = 0, minute = 0, second = 0;
    if (match[4].matched) {
        hour = std::stoi(match[4]);
        minute = std::stoi(match[5]);
        second = match[6].matched ? std::stoi(match[6]) : 0;
        if (match[7].matched) {
            if (hour < 1 || hour > 12) return std::nullopt;
            bool pm = match[7].str()[0] == 'P' || match[7].str()[0] == 'p';
            hour = hour % 12 + (pm ? 12 : 0);
        }
    }
    return joinDate(year, month, day, hour, minute, second);
}

}  // namespace win::oleaut
