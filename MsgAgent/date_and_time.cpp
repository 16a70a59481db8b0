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
    if (text.size() < 19) return kZeroDateAndTime;
    int seconds = Field(text, 17);
    std::tm local{};
    local.tm_year = 2000 + Field(text, 2) - 1900;
    local.tm_mon = Field(text, 5) - 1;
    local.tm_mday = Field(text, 8);
    local.tm_hour = Field(text, 11);
    local.tm_min = Field(text, 14);
    local.tm_sec = seconds >= 60 ? 0 : seconds;  // a leap second keeps its minute
    local.tm_isdst = -1;                         // daylight saving of the date itself
    std::time_t when = std::mktime(&local);
    std::tm utc{};
    if (when == static_cast<std::time_t>(-1) || !gmtime_r(&when, &utc)) return kZeroDateAndTime;
    int year = utc.tm_year + 1900;
    return {static_cast<uint8_t>(year / 256), static_cast<uint8_t>(year % 256),
            static_cast<uint8_t>(utc.tm_mon + 1), static_cast<uint8_t>(utc.tm_mday),
            static_cast<uint8_t>(utc.tm_hour),    static_cast<uint8_t>(utc.tm_min),
            static_cast<uint8_t>(seconds >= 60 ? 60 : utc.tm_sec), 0};
}

}  // namespace msgagent
