// EventDate texts as DateAndTime octets, in a zone with daylight saving.
#include <gtest/gtest.h>

#include "date_and_time.h"
#include "testsupport/scoped_time_zone.h"

namespace msgagent {
namespace {

class DateAndTimeTest : public ::testing::Test {
    testsupport::ScopedTimeZone zone_{"Europe/Berlin"};
};

TEST_F(DateAndTimeTest, LocalTextBecomesUtcOctets) {
    struct Case {
        const char* text;
        DateAndTime octets;
    } cases[] = {
        {"2004-03-15 10:00:05", {0x07, 0xD4, 3, 15, 9, 0, 5, 0}},   // winter, one hour ahead of UTC
        {"2004-12-25 10:00:00", {0x07, 0xD4, 12, 25, 9, 0, 0, 0}},
        {"2004-07-15 10:00:00", {0x07, 0xD4, 7, 15, 8, 0, 0, 0}},   // summer time of the date, whatever today is
        {"2004-03-15 00:30:00", {0x07, 0xD4, 3, 14, 23, 30, 0, 0}},  // the UTC date is the day before
        {"2004-06-30 23:59:60", {0x07, 0xD4, 6, 30, 21, 59, 60, 0}}, // a leap second stays 60
        {"2004-06-30 23:59:61", {0x07, 0xD4, 6, 30, 21, 59, 60, 0}},
        {"2099-01-01 01:00:00", {0x08, 0x33, 1, 1, 0, 0, 0, 0}},
        {"2100-01-01 01:00:00", {0x08, 0x34, 1, 1, 0, 0, 0, 0}},
        {"1999-12-31 23:59:59", {0x07, 0xCF, 12, 31, 22, 59, 59, 0}},  // years before 2000 as written
        {"1970-01-01 01:00:00", {0x07, 0xB2, 1, 1, 0, 0, 0, 0}},
        {"99-12-31 23:59:59", {0x07, 0xCF, 12, 31, 22, 59, 59, 0}},    // two digits: 1930 to 2029
        {"29-01-15 12:00:00", {0x07, 0xED, 1, 15, 11, 0, 0, 0}},
        {"30-01-15 12:00:00", {0x07, 0x8A, 1, 15, 11, 0, 0, 0}},
        {"2004-03-15", kZeroDateAndTime},                              // shorter than the form
        {"", kZeroDateAndTime},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeEventDate(c.text), c.octets) << c.text;
}

}  // namespace
}  // namespace msgagent
