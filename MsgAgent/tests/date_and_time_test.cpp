// EventDate texts as DateAndTime octets, in a zone with daylight saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "date_and_time.h"

namespace msgagent {
namespace {

class DateAndTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        saved_ = zone ? zone : "";
        hadZone_ = zone != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (hadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadZone_ = false;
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
        {"2004-03-15", kZeroDateAndTime},                              // shorter than the form
        {"", kZeroDateAndTime},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeEventDate(c.text), c.octets) << c.text;
}

}  // namespace
}  // namespace msgagent
