#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "win/base.h"
#include "win/text.h"

namespace {

// Runs a test under a time zone given as a POSIX TZ rule, restoring the previous one afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* rule) {
        if (const char* old = getenv("TZ")) previous_ = old, hadPrevious_ = true;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadPrevious_) setenv("TZ", previous_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

SYSTEMTIME rule(WORD month, WORD dayOfWeek, WORD week, WORD hour) { return {0, month, dayOfWeek, week, hour, 0, 0, 0}; }

bool same(const SYSTEMTIME& a, const SYSTEMTIME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TimeZone, DescribesTheHostRules) {
    struct Case {
        const char* tz;
        LONG bias, daylightBias;
        SYSTEMTIME daylightDate, standardDate;
        const char* standardName;
        bool hasDaylight;
    };
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, rule(3, 0, 5, 2), rule(10, 0, 5, 3), "CET", true},
        {"EST5EDT,M3.2.0,M11.1.0", 300, -60, rule(3, 0, 2, 2), rule(11, 0, 1, 2), "EST", true},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, rule(10, 0, 1, 2), rule(4, 0, 1, 3), "AEST", true},
        {"UTC0", 0, 0, {}, {}, "UTC", false},
        {"<+0530>-5:30", -330, 0, {}, {}, "+0530", false},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.tz);
        TIME_ZONE_INFORMATION info;
        DWORD id = GetTimeZoneInformation(&info);
        EXPECT_EQ(info.Bias, c.bias) << c.tz;
        EXPECT_EQ(info.StandardBias, 0) << c.tz;
        EXPECT_EQ(info.DaylightBias, c.daylightBias) << c.tz;
        EXPECT_TRUE(same(info.DaylightDate, c.daylightDate)) << c.tz << " " << info.DaylightDate.wMonth << "/"
                                                           << info.DaylightDate.wDay << " " << info.DaylightDate.wHour;
        EXPECT_TRUE(same(info.StandardDate, c.standardDate)) << c.tz << " " << info.StandardDate.wMonth << "/"
                                                           << info.StandardDate.wDay << " " << info.StandardDate.wHour;
        EXPECT_EQ(win::toUtf8(info.StandardName), c.standardName) << c.tz;
        time_t now = time(nullptr);
        tm local;
        localtime_r(&now, &local);
        DWORD expected = !c.hasDaylight ? TIME_ZONE_ID_UNKNOWN : local.tm_isdst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
        EXPECT_EQ(id, expected) << c.tz;
    }
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

TEST(TimeZone, ConversionsUseTheOffsetOfTheirOwnDate) {
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        SYSTEMTIME utc, local;
    };
    const Case cases[] = {
        {{2024, 1, 1, 15, 12, 0, 0, 0}, {2024, 1, 1, 15, 13, 0, 0, 0}},
        {{2024, 7, 1, 15, 12, 0, 0, 250}, {2024, 7, 1, 15, 14, 0, 0, 250}},
        {{2024, 12, 2, 31, 23, 30, 0, 0}, {2025, 1, 3, 1, 0, 30, 0, 0}},
    };
    for (const auto& c : cases) {
        SYSTEMTIME local;
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        EXPECT_TRUE(same(local, c.local)) << c.utc.wMonth << " " << local.wHour;

        FILETIME utcFile, localFile, back;
        SystemTimeToFileTime(&c.utc, &utcFile);
        ASSERT_TRUE(FileTimeToLocalFileTime(&utcFile, &localFile));
        ASSERT_TRUE(LocalFileTimeToFileTime(&localFile, &back));
        EXPECT_EQ(back.dwLowDateTime, utcFile.dwLowDateTime);
        EXPECT_EQ(back.dwHighDateTime, utcFile.dwHighDateTime);
    }
    SYSTEMTIME invalid{2024, 2, 0, 30, 0, 0, 0, 0}, out;
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &invalid, &out));
    EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, nullptr));
}

TEST(WideTimeFormat, FormatsIntoWideText) {
    tm t{};
    t.tm_year = 124, t.tm_mon = 2, t.tm_mday = 5, t.tm_hour = 7, t.tm_min = 8, t.tm_sec = 9;
    WCHAR buffer[128];
    EXPECT_EQ(wcsftime(buffer, 128, u"%Y-%m-%d %H:%M:%S", &t), 19u);
    EXPECT_EQ(win::toUtf8(buffer), "2024-03-05 07:08:09");
    EXPECT_EQ(wcsftime(buffer, 128, u"%#d.%#m.%y %%", &t), 8u);
    EXPECT_EQ(win::toUtf8(buffer), "5.3.24 %");
    EXPECT_EQ(wcsftime(buffer, 128, u"", &t), 0u);
    EXPECT_EQ(wcsftime(buffer, 10, u"%Y-%m-%d %H", &t), 0u);  // does not fit: nothing
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(wcsftime(buffer, 11, u"%Y-%m-%d", &t), 10u);
}

}  // namespace
