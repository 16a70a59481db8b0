#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "win/base.h"

namespace {

uint64_t ticks(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

TEST(SystemTime, ConvertsBothWays) {
    struct Case {
        SYSTEMTIME time;  // year, month, day of week, day, hour, minute, second, milliseconds
        uint64_t fileTime;
    };
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{1900, 3, 4, 1, 0, 0, 0, 0}, 94405824000000000ull},
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
        {{2038, 1, 2, 19, 3, 14, 8, 0}, 137919572480000000ull},
    };
    for (const auto& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft)) << c.time.wYear;
        EXPECT_EQ(ticks(ft), c.fileTime) << c.time.wYear;
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(std::memcmp(&back, &c.time, sizeof back), 0) << c.time.wYear << " " << back.wDayOfWeek;
    }
}

TEST(SystemTime, RejectsInvalidDates) {
    const SYSTEMTIME invalid[] = {
        {2001, 2, 0, 29, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
        {2000, 1, 0, 1, 24, 0, 0, 0}, {2000, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const auto& t : invalid) {
        FILETIME ft;
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    FILETIME tooLate{0xFFFFFFFFu, 0x80000000u};
    SYSTEMTIME out;
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &out));
    EXPECT_FALSE(SystemTimeToFileTime(nullptr, &tooLate));
}

TEST(SystemTime, CurrentTimeAndTicks) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    int64_t unixSeconds = static_cast<int64_t>(ticks(ft) / 10000000) - 11644473600;
    EXPECT_LE(std::llabs(unixSeconds - static_cast<int64_t>(time(nullptr))), 2);
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    time_t now = time(nullptr);
    tm expected;
    gmtime_r(&now, &expected);
    EXPECT_EQ(utc.wYear, expected.tm_year + 1900);
    SYSTEMTIME local;
    GetLocalTime(&local);
    EXPECT_GE(local.wYear, 2000);

    DWORD first = GetTickCount();
    ULONGLONG first64 = GetTickCount64();
    EXPECT_GE(GetTickCount64(), first64);
    EXPECT_LT(GetTickCount() - first, 1000u);
}

}  // namespace
