#include <chrono>
#include <ctime>

#include "win/base.h"

namespace {

constexpr int64_t ticksPerSecond = 10'000'000;
constexpr int64_t secondsFrom1601To1970 = 11'644'473'600;
// The last moment a SYSTEMTIME can hold (30827-12-31), as Windows limits FILETIME conversions.
constexpr uint64_t maxFileTime = 0x7FFFFFFFFFFFFFFFull;

uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME fileTimeOf(uint64_t ticks) {
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

timespec now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

}  // namespace

namespace win {

FILETIME fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    int64_t ticks = (seconds + secondsFrom1601To1970) * ticksPerSecond + nanoseconds / 100;
    return fileTimeOf(ticks < 0 ? 0 : static_cast<uint64_t>(ticks));
}

}  // namespace win

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (!fileTime || !systemTime || ticksOf(*fileTime) > maxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t ticks = ticksOf(*fileTime);
    auto totalSeconds = static_cast<int64_t>(ticks / ticksPerSecond);
    int64_t days = totalSeconds / 86400 - secondsFrom1601To1970 / 86400;
    int64_t secondOfDay = totalSeconds % 86400;
    std::chrono::sys_days date{std::chrono::days{days}};
    std::chrono::year_month_day civil{date};
    systemTime->wYear = static_cast<WORD>(static_cast<int>(civil.year()));
    systemTime->wMonth = static_cast<WORD>(static_cast<unsigned>(civil.month()));
    systemTime->wDay = static_cast<WORD>(static_cast<unsigned>(civil.day()));
    systemTime->wDayOfWeek = static_cast<WORD>(std::chrono::weekday{date}.c_encoding());
    systemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
    systemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
    systemTime->wMilliseconds = static_cast<WORD>(ticks % ticksPerSecond / 10000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
    if (!systemTime || !fileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& t = *systemTime;
    // chrono::month and chrono::day keep one byte, so out-of-range fields are refused before ok().
    std::chrono::year_month_day date{std::chrono::year{t.wYear}, std::chrono::month{t.wMonth},
                                     std::chrono::day{t.wDay}};
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth > 12 || t.wDay > 31 || !date.ok() || t.wHour > 23 ||
        t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    int64_t seconds = days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    *fileTime = win::fileTimeFromUnix(seconds, t.wMilliseconds * 1'000'000u);
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME systemTimeAsFileTime) {
    timespec ts = now();
    *systemTimeAsFileTime = win::fileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

void GetSystemTime(LPSYSTEMTIME systemTime) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, systemTime);
}

void GetLocalTime(LPSYSTEMTIME systemTime) {
    timespec ts = now();
    tm local;
    localtime_r(&ts.tv_sec, &local);
    FILETIME ft = win::fileTimeFromUnix(ts.tv_sec + local.tm_gmtoff, static_cast<uint32_t>(ts.tv_nsec));
    FileTimeToSystemTime(&ft, systemTime);
}

ULONGLONG GetTickCount64() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000 + static_cast<ULONGLONG>(ts.tv_nsec) / 1'000'000;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
