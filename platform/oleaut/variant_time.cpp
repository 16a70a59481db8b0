// Calendar arithmetic for DATE, and the SYSTEMTIME conversions.
#include <cmath>

#include "calendar.h"

namespace win::oleaut {

namespace {

constexpr double kFirstDay = -657434.0;       // 1 January 100
constexpr double kEndDay = 2958466.0;         // 1 January 10000
constexpr int64_t kDay0SinceEpoch = -25569;   // 30 December 1899, counted from 1 January 1970
constexpr int kSecondsPerDay = 86400;

// Days since 1 January 1970 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(year - era * 400);
    unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void civilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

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
    DateParts parts{};
    int64_t sinceEpoch = day + kDay0SinceEpoch;
    civilFromDays(sinceEpoch, parts.year, parts.month, parts.day);
    parts.hour = seconds / 3600;
    parts.minute = seconds / 60 % 60;
    parts.second = seconds % 60;
    parts.dayOfWeek = static_cast<int>(((sinceEpoch + 4) % 7 + 7) % 7);  // 1 January 1970 was a Thursday
    return parts;
}

std::optional<DATE> joinDate(int year, int month, int day, int hour, int minute, int second) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    auto days = static_cast<double>(daysFromCivil(year, month, day) - kDay0SinceEpoch);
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
