#include "date_and_time.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace msgagent {
namespace {

// The two characters at `at` as atoi reads them: a field that is not a number reads 0.
int Field(std::string_view text, size_t at) { return std::atoi(std::string(text.substr(at, 2)).c_str()); }

}  // namespace

DateAndTime EncodeEventDate(std::string_view text) {
    // The year as written, before the first '-'; the other fields follow it at fixed distances.
    size_t at = text.find('-');
    if (at == std::string_view::npos || text.size() < at + 15) return kZeroDateAndTime;
    int year = std::atoi(std::string(text.substr(0, at)).c_str());
    if (at == 2) year += year < 30 ? 2000 : 1900;  // the platform's window for two-digit years: 1930 to 2029
    int seconds = Field(text, at + 13);
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = Field(text, at + 1) - 1;
    local.tm_mday = Field(text, at + 4);
    local.tm_hour = Field(text, at + 7);
    local.tm_min = Field(text, at + 10);
    local.tm_sec = seconds >= 60 ? 0 : seconds;  // a leap second keeps its minute
    local.tm_isdst = -1;                         // daylight saving of the date itself
    std::time_t when = std::mktime(&local);
    std::tm utc{};
    if (when == static_cast<std::time_t>(-1) || !gmtime_r(&when, &utc)) return kZeroDateAndTime;
    int utcYear = utc.tm_year + 1900;
    return {static_cast<uint8_t>(utcYear / 256), static_cast<uint8_t>(utcYear % 256),
            static_cast<uint8_t>(utc.tm_mon + 1), static_cast<uint8_t>(utc.tm_mday),
            static_cast<uint8_t>(utc.tm_hour),    static_cast<uint8_t>(utc.tm_min),
            static_cast<uint8_t>(seconds >= 60 ? 60 : utc.tm_sec), 0};
}

}  // namespace msgagent
