#include <gtest/gtest.h>

#include <ctime>

#include "date_and_time.h"
#include "testsupport/scoped_time_zone.h"
#include "win/snmp.h"

namespace sysappl {
namespace {

using testsupport::ScopedTimeZone;

FILETIME FileTimeOf(time_t utc, int milliseconds) {
    uint64_t ticks = (static_cast<uint64_t>(utc) + 11644473600ull) * 10000000 + milliseconds * 10000ull;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

TEST(DateAndTime, FileTimesCarryTheOffsetInForceOnTheirDate) {
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    struct Case {
        const char* zone;
        time_t utc;  // 2004-06-15 17:00:00 UTC or 2004-01-15 17:00:00 UTC
        DateAndTime expected;
    } cases[] = {
        {"EST5", 1087318800, {0x07, 0xD4, 6, 15, 12, 0, 0, 9, '-', 5, 0}},
        {"IST-5:30", 1087318800, {0x07, 0xD4, 6, 15, 22, 30, 0, 9, '+', 5, 30}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1087318800, {0x07, 0xD4, 6, 15, 19, 0, 0, 9, '+', 2, 0}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1074186000, {0x07, 0xD4, 1, 15, 18, 0, 0, 9, '+', 1, 0}},
        {"UTC0", 1087318800, {0x07, 0xD4, 6, 15, 17, 0, 0, 9, '-', 0, 0}},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.zone);
        FILETIME fileTime = FileTimeOf(c.utc, 999);
        std::optional<DateAndTime> octets = FileTimeToDateAndTime(&fileTime);
        ASSERT_TRUE(octets) << c.zone;
        EXPECT_EQ(*octets, c.expected) << c.zone;
    }
    EXPECT_FALSE(FileTimeToDateAndTime(nullptr));
    FILETIME negative{0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_FALSE(FileTimeToDateAndTime(&negative));
}

TEST(DateAndTime, InstallDatesInBothFormsWithRangesChecked) {
    SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
    ScopedTimeZone zone("EST5EDT,M4.1.0,M10.5.0");
    struct Case {
        const char* text;
        std::optional<std::array<int, 6>> fields;  // year, month, day, hour, minute, second
    } cases[] = {
        {"06-15-2004 3:07:09 PM", std::array{2004, 6, 15, 15, 7, 9}},
        {"Tue Jun 15 2004 03:07:09 AM", std::array{2004, 6, 15, 3, 7, 9}},
        {"Jun 15, 2004 03:07:09 AM", std::array{2004, 6, 15, 3, 7, 9}},
        {"12-01-2004 12:30:00 PM", std::array{2004, 12, 1, 12, 30, 0}},
        {"12-01-2004 12:30:00 AM", std::array{2004, 12, 1, 0, 30, 0}},
        {"12-8-2026 07:04:00", std::array{2026, 12, 8, 7, 4, 0}},
        {"15-6-2004 10:00:00", std::nullopt},
        {"15.06.2004", std::nullopt},
        {"06-15-2004", std::nullopt},
        {"06-15-2004 3", std::nullopt},
        {"Jun", std::nullopt},
        {"", std::nullopt},
        {"20040615", std::nullopt},
        {"06-15-2004 13:00:00 PM", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<DateAndTime> octets = InstallDateToDateAndTime(c.text);
        ASSERT_EQ(octets.has_value(), c.fields.has_value()) << c.text;
        if (!octets) continue;
        const auto& f = *c.fields;
        EXPECT_EQ(((*octets)[0] << 8) | (*octets)[1], f[0]) << c.text;
        EXPECT_EQ((std::array<int, 5>{(*octets)[2], (*octets)[3], (*octets)[4], (*octets)[5], (*octets)[6]}),
                  (std::array<int, 5>{f[1], f[2], f[3], f[4], f[5]}))
            << c.text;
    }
    std::optional<DateAndTime> summer = InstallDateToDateAndTime("06-15-2004 3:07:09 PM");
    std::optional<DateAndTime> winter = InstallDateToDateAndTime("12-01-2004 12:30:00 PM");
    EXPECT_EQ((*summer)[8], '-');
    EXPECT_EQ((*summer)[9], 4) << "daylight saving on the date itself";
    EXPECT_EQ((*winter)[9], 5);
}

}  // namespace
}  // namespace sysappl
