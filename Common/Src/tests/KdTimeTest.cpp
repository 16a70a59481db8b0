// CKdTime and CKdTimeSpan: the field conversion, conversions out and back, local time across a daylight
// saving change, and formatting.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "KdTime.h"
#include "testsupport/scoped_machine_root.h"
#include "testsupport/scoped_time_zone.h"
#include "win/eventlog.h"

namespace {

std::u16string str(const CKdString& s) { return std::u16string(s.c_str()); }

template <class F>
HRESULT thrown(F f) {
    try {
        f();
    } catch (HRESULT hr) {
        return hr;
    }
    return S_OK;
}

TEST(KdTime, FieldConversionTable) {
    struct Case {
        int year, month, day, hour, minute, second;
        LONG expected;
    };
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2038, 1, 19, 3, 14, 7, 2147483647},
        {2038, 1, 19, 3, 14, 8, -1},
        {2040, 6, 1, 0, 0, 0, -1},
        {1969, 12, 31, 23, 59, 59, -1},
        {1969, 6, 1, 0, 0, 0, -1},
        {1999, 13, 1, 0, 0, 0, 946684800},  // month 12 (0-based) of 1999 is January 2000
        {2000, 0, 1, 0, 0, 0, 944006400},   // month -1 of 2000 is December 1999
        {2000, 2, 29, 0, 0, 0, 951782400},
        {2001, 2, 29, 0, 0, 0, 983404800},  // normalised to March 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKdTime(c.year, c.month, c.day, c.hour, c.minute, c.second).GetTime(), c.expected)
            << c.year << "-" << c.month << "-" << c.day;

    struct tm fields {};
    fields.tm_year = 101;
    fields.tm_mon = 1;
    fields.tm_mday = 29;
    EXPECT_EQ(CKdTime::MakeTime(fields), 983404800);
    EXPECT_EQ(fields.tm_mon, 2);
    EXPECT_EQ(fields.tm_mday, 1);
}

TEST(KdTime, ConstructionsFromDosSystemAndFileTimes) {
    EXPECT_EQ(CKdTime(WORD{0x2821}, WORD{0}).GetTime(), 946684800);
    SYSTEMTIME old{1899, 12, 0, 31, 0, 0, 0, 0};
    EXPECT_EQ(CKdTime(old).GetTime(), 0);
    CKdTime assigned;
    assigned = old;
    EXPECT_EQ(assigned.GetTime(), -1);

    FILETIME invalid{0, 0x80000000u};
    EXPECT_EQ(CKdTime(invalid).GetTime(), 0);
    EXPECT_EQ(thrown([&] { assigned = invalid; }), E_FAIL);
}

TEST(KdTime, RoundTripsThroughFileTimeDateAndText) {
    for (LONG value : {LONG{0}, LONG{946684800}, LONG{2147483647}}) {
        CKdTime time(value);
        CKdTime fromFile;
        fromFile = time.ToFileTime();
        EXPECT_EQ(fromFile.GetTime(), value);
        EXPECT_EQ(CKdTime(time.ToDate()).GetTime(), value);
        EXPECT_EQ(CKdTime(time.ToDateText()).GetTime(), value) << std::string(time.ToDateText().GetAnsi());
    }
    EXPECT_EQ(thrown([] { CKdTime(-5).ToFileTime(); }), E_FAIL) << "a time that cannot be broken down is no 'now'";
    EXPECT_EQ(thrown([] { CKdTime(CKdString(u"not a date")); }), DISP_E_TYPEMISMATCH);
}

TEST(KdTime, LocalAndUtcAcrossDaylightSaving) {
    {
        testsupport::ScopedTimeZone zone("Europe/Berlin");
        const LONG winter = 1704110400;  // 2024-01-01 12:00 UTC, 13:00 CET
        const LONG summer = 1719835200;  // 2024-07-01 12:00 UTC, 14:00 CEST
        const LONG beforeChange = 1711846800;  // 2024-03-31 01:00 UTC, 02:00 CET becomes 03:00 CEST
        for (auto [utc, offset] : {std::pair{winter, 3600}, std::pair{summer, 7200}, std::pair{beforeChange, 7200}}) {
            CKdTime time(utc);
            time.UtcToLocal();
            EXPECT_EQ(time.GetTime(), utc + offset) << utc;
            time.LocalToUtc();
            EXPECT_EQ(time.GetTime(), utc) << utc;
        }
    }
    {
        testsupport::ScopedTimeZone zone("UTC");
        CKdTime time(946684800);
        time.UtcToLocal();
        EXPECT_EQ(time.GetTime(), 946684800);

        // A time before 1970 has no local time: the failure is reported, the value becomes 0.
        testsupport::ScopedMachineRoot root;
        CKdTime negative(-1);
        negative.UtcToLocal();
        EXPECT_EQ(negative.GetTime(), 0);
        HANDLE log = OpenEventLogW(nullptr, u"Application");
        DWORD records = 0;
        ASSERT_TRUE(GetNumberOfEventLogRecords(log, &records));
        EXPECT_EQ(records, 1u);
        CloseEventLog(log);
    }
}

TEST(KdTime, FormatAndSpans) {
    CKdTime time(946684800 + 3661);
    EXPECT_EQ(str(time.Format(u"%Y-%m-%d %H:%M:%S")), u"2000-01-01 01:01:01");
    EXPECT_EQ(str(time.Format("%H")), u"01");
    EXPECT_NE(time.Format(static_cast<const char*>(nullptr)).GetBSTR(), nullptr);
    EXPECT_EQ(str(CKdTime(-1).Format(u"%Y")), u"");
    std::u16string tooLong(200, u'x');
    EXPECT_EQ(str(time.Format(tooLong.c_str())), u"");
    EXPECT_TRUE(CKdTime(1) < CKdTime(2));

    EXPECT_EQ(str(CKdTimeSpan(90061).Format(u"%D:%H:%M:%S")), u"1:01:01:01");
    EXPECT_EQ(str(CKdTimeSpan(-90061).Format("%D:%H:%M:%S")), u"-1:-1:-1:-1");
    EXPECT_EQ(str(CKdTimeSpan(5).Format(u"100%% %S%q")), u"100% 05q");
    std::u16string many;
    for (int i = 0; i < 100; ++i) many += u"%D:%S";
    EXPECT_EQ(CKdTimeSpan(90061).Format(many.c_str()).GetLength(), 400) << "long results are not cut";
}

TEST(KdTime, FormatsFromTheProgramsStringTable) {
    CKdTime time(946684800);
    EXPECT_EQ(str(time.Format(nullptr, 100)), u"2000");
    EXPECT_EQ(str(CKdTimeSpan(90061).Format(nullptr, 101)), u"1 days");
    EXPECT_EQ(LoadModuleString(nullptr, 102).GetLength(), 1200) << "a text longer than the first buffer";
    EXPECT_EQ(str(time.Format(nullptr, 999)), u"");
}

}  // namespace
