// Calendar arithmetic for DATE, and the SYSTEMTIME conversions.
#include <chrono>
#include <cmath>

#include "calendar.h"

namespace win::oleaut {

namespace {

constexpr double kFirstDay = -657434.0;       // 1 January 100
constexpr double kEndDay = 2958466.0;         // 1 January 10000
constexpr int64_t kDay0SinceEpoch = -25569;   // 30 December 1899, counted from 1 January 1970
constexpr int kSecondsPerDay = 86400;

}  // namespace

bool isDateInRange(double value) { return value >= kFirstDay && value < kEndDay; }

std::optional<DateParts> splitDate(DATE value) {
    if (!isDateInRange(value)) return std::nullopt;
    double whole = std::trunc(value);
    auto day = static_cast<int64_t>(whole);
    auto seconds = static_cast<int>(std::llround(std::fabs(value - whole) * kSecondsPerDay));
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        ++day;
    }
    std::chrono::sys_days date{std::chrono::days{day + kDay0SinceEpoch}};
    std::chrono::year_month_day civil{date};
    DateParts parts{};
    parts.year = static_cast<int>(civil.year());
    parts.month = static_cast<int>(static_cast<unsigned>(civil.month()));
    parts.day = static_cast<int>(static_cast<unsigned>(civil.day()));
    parts.hour = seconds / 3600;
    parts.minute = seconds / 60 % 60;
    parts.second = seconds % 60;
    parts.dayOfWeek = static_cast<int>(std::chrono::weekday{date}.c_encoding());
    return parts;
}

std::optional<DATE> joinDate(int year, int month, int day, int hour, int minute, int second) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    // chrono::month and chrono::day keep one byte: the fields were range-checked above.
    std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return std::nullopt;
    auto days = static_cast<double>(std::chrono::sys_days{date}.time_since_epoch().count() - kDay0SinceEpoch);
    double fraction = (hour * 3600 + minute * 60 + second) / static_cast<double>(kSecondsPerDay);
    return days >= 0 ? days + fraction : days - fraction;
}

}  // namespace win::oleaut

// Milliseconds are ignored, as automation does.
INT SystemTimeToVariantTime(LPSYSTEMTIME time, DATE* out) {
    if (!time || !out) return FALSE;
    auto date = win::oleaut::joinDate(time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute,
                                      time->wSecond);
    if (!date) return FALSE;
    *out = *date;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE value, LPSYSTEMTIME out) {
    if (!out) return FALSE;
    auto parts = win::oleaut::splitDate(value);
    if (!parts) return FALSE;
    *out = SYSTEMTIME{static_cast<WORD>(parts->year),   static_cast<WORD>(parts->month),
                      static_cast<WORD>(parts->dayOfWeek), static_cast<WORD>(parts->day),
                      static_cast<WORD>(parts->hour),   static_cast<WORD>(parts->minute),
                      static_cast<WORD>(parts->second), 0};
    return TRUE;
}
