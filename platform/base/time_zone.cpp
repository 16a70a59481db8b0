#include <ctime>
#include <optional>

#include "win/base.h"
#include "win/text.h"

namespace {

constexpr int64_t ticksPerSecond = 10'000'000;
constexpr int64_t secondsFrom1601To1970 = 11'644'473'600;

struct UnixTime {
    int64_t seconds;
    int64_t ticks;  // below the second
};

UnixTime unixTimeOf(const FILETIME& time) {
    uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return {static_cast<int64_t>(ticks / ticksPerSecond) - secondsFrom1601To1970,
            static_cast<int64_t>(ticks % ticksPerSecond)};
}

std::optional<FILETIME> fileTimeOf(int64_t seconds, int64_t ticks) {
    if (seconds < -secondsFrom1601To1970) return std::nullopt;
    return win::fileTimeFromUnix(seconds, static_cast<uint32_t>(ticks * 100));
}

// Seconds east of UTC in force at an instant.
long offsetAt(time_t instant) {
    tm local;
    localtime_r(&instant, &local);
    return local.tm_gmtoff;
}

bool daylightAt(time_t instant) {
    tm local;
    localtime_r(&instant, &local);
    return local.tm_isdst > 0;
}

// The first instant in (from, to] at which the offset differs from the one at `from`.
time_t changeBetween(time_t from, time_t to) {
    long before = offsetAt(from);
    while (to - from > 1) {
        time_t middle = from + (to - from) / 2;
        (offsetAt(middle) == before ? from : to) = middle;
    }
    return to;
}

// A yearly change as Windows describes it: month, weekday, week of the month (5 = the last) and the local
// time, by the offset in force before the change, at which it happens.
SYSTEMTIME describeChange(time_t instant, long offsetBefore) {
    time_t wall = instant + offsetBefore;
    tm t;
    gmtime_r(&wall, &t);
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = t.tm_year + 1900;
    int daysInMonth = monthDays[t.tm_mon] + (t.tm_mon == 1 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
    SYSTEMTIME change{};
    change.wMonth = static_cast<WORD>(t.tm_mon + 1);
    change.wDayOfWeek = static_cast<WORD>(t.tm_wday);
    change.wDay = static_cast<WORD>(t.tm_mday + 7 > daysInMonth ? 5 : (t.tm_mday - 1) / 7 + 1);
    change.wHour = static_cast<WORD>(t.tm_hour);
    change.wMinute = static_cast<WORD>(t.tm_min);
    change.wSecond = static_cast<WORD>(t.tm_sec);
    return change;
}

void copyName(WCHAR (&target)[32], const char* name) {
    std::u16string wide = win::toUtf16(name ? name : "");
    size_t n = wide.size() < 31 ? wide.size() : 31;
    wide.copy(target, n);
    target[n] = 0;
}

}  // namespace

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) {
    if (!zone) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    tzset();
    *zone = {};
    time_t now = time(nullptr);
    tm today;
    gmtime_r(&now, &today);
    tm january{};
    january.tm_year = today.tm_year;
    january.tm_mday = 1;
    time_t yearStart = timegm(&january);
    constexpr time_t day = 86400;

    // The changes of this year, found day by day and then to the second.
    time_t changes[2];
    int found = 0;
    for (time_t t = yearStart; t < yearStart + 366 * day && found < 2; t += day)
        if (offsetAt(t) != offsetAt(t + day)) changes[found++] = changeBetween(t, t + day);

    long standardOffset = offsetAt(now);
    if (found == 2) {
        bool firstIsDaylight = daylightAt(changes[0]);
        time_t toDaylight = firstIsDaylight ? changes[0] : changes[1];
        time_t toStandard = firstIsDaylight ? changes[1] : changes[0];
        standardOffset = offsetAt(toStandard);
        long daylightOffset = offsetAt(toDaylight);
        zone->DaylightBias = -(daylightOffset - standardOffset) / 60;
        zone->DaylightDate = describeChange(toDaylight, standardOffset);
        zone->StandardDate = describeChange(toStandard, daylightOffset);
    }
    zone->Bias = -standardOffset / 60;
    copyName(zone->StandardName, tzname[0]);
    copyName(zone->DaylightName, tzname[1]);
    if (found != 2) return TIME_ZONE_ID_UNKNOWN;
    return daylightAt(now) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UnixTime utc = unixTimeOf(*fileTime);
    auto local = fileTimeOf(utc.seconds + offsetAt(static_cast<time_t>(utc.seconds)), utc.ticks);
    if (!local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localFileTime = *local;
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
    if (!localFileTime || !fileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UnixTime local = unixTimeOf(*localFileTime);
    auto wall = static_cast<time_t>(local.seconds);
    tm fields;
    gmtime_r(&wall, &fields);
    fields.tm_isdst = -1;
    time_t utc = mktime(&fields);
    auto result = fileTimeOf(utc, local.ticks);
    if (!result) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *fileTime = *result;
    return TRUE;
}

// The zone passed in is the one GetTimeZoneInformation describes: the host's rules apply to every date.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION*, const SYSTEMTIME* universalTime,
                                     LPSYSTEMTIME localTime) {
    FILETIME utc, local;
    if (!universalTime || !localTime || !SystemTimeToFileTime(universalTime, &utc) ||
        !FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, localTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
