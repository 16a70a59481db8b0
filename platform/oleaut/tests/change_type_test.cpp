/*
 * Checks VariantChangeType and the Var conversion calls against automation's rules. It covers
 * banker's rounding, overflow and type-mismatch results, BOOL as -1, currency scaled by 10,000,
 * en-US number and date text, by-reference sources, objects read through their value property, and
 * byte arrays converted to and from BSTR. A last test round-trips SYSTEMTIME and DATE values and
 * checks their range limits.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "counted_object.h"
#include "win/oleaut.h"
#include "win/text.h"

namespace {

// Renders a VARIANT as its type tag and value, so each case compares against a single string. A
// null BSTR is rendered apart from an empty one.
std::string describe(const VARIANT& v) {
    switch (v.vt) {
        case VT_EMPTY: return "EMPTY";
        case VT_I1: return "I1:" + std::to_string(v.cVal);
        case VT_I2: return "I2:" + std::to_string(v.iVal);
        case VT_I4: return "I4:" + std::to_string(v.lVal);
        case VT_UI1: return "UI1:" + std::to_string(v.bVal);
        case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
        case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
        case VT_INT: return "INT:" + std::to_string(v.intVal);
        case VT_UINT: return "UINT:" + std::to_string(v.uintVal);
        case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
        case VT_R4: return "R4:" + std::to_string(v.fltVal);
        case VT_R8: return "R8:" + std::to_string(v.dblVal);
        case VT_CY: return "CY:" + std::to_string(v.cyVal.int64);
        case VT_DATE: return "DATE:" + std::to_string(v.date);
        case VT_BSTR:
            return v.bstrVal ? "BSTR:" + win::toUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)))
                             : "BSTR:(null)";
        default: return "vt " + std::to_string(v.vt);
    }
}

VARIANT i4(LONG n) { VARIANT v; v.vt = VT_I4; v.lVal = n; return v; }
VARIANT i2(SHORT n) { VARIANT v; v.vt = VT_I2; v.iVal = n; return v; }
VARIANT r8(double d) { VARIANT v; v.vt = VT_R8; v.dblVal = d; return v; }
VARIANT r4(float f) { VARIANT v; v.vt = VT_R4; v.fltVal = f; return v; }
VARIANT boolean(bool b) { VARIANT v; v.vt = VT_BOOL; v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return v; }
VARIANT cy(LONGLONG n) { VARIANT v; v.vt = VT_CY; v.cyVal.int64 = n; return v; }
VARIANT date(double d) { VARIANT v; v.vt = VT_DATE; v.date = d; return v; }
// The whole 8-byte union is zeroed so no value-less type carries stray bytes.
VARIANT of(VARTYPE vt) { VARIANT v; v.vt = vt; v.llVal = 0; return v; }
// The BSTR is freed by the test after the conversion.
VARIANT str(const char16_t* s) { VARIANT v; v.vt = VT_BSTR; v.bstrVal = SysAllocString(s); return v; }

}  // namespace

// BOOL true is -1, so it reads as 255 in UI1 and as -10000 in CY (scaled by 10^4). Currency text
// rounds half to even at the fourth decimal: 1.00005 becomes 10000.5, which rounds to 10000, and
// 1.00015 becomes 10001.5, which rounds to 10002. For DATE -1.25, the whole part -1 gives
// 12/29/1899 and the fraction .25 of a day gives 6:00 AM.
TEST(ChangeType, ConvertsScalarsAsAutomationDoes) {
    struct Case {
        VARIANT source;
        VARTYPE target;
        USHORT flags;
        HRESULT hr;
        std::string expected;
    } cases[] = {
        {i4(42), VT_BSTR, 0, S_OK, "BSTR:42"},
        {i4(-7), VT_BSTR, 0, S_OK, "BSTR:-7"},
        {i2(-1), VT_UI4, 0, DISP_E_OVERFLOW, ""},
        {i4(70000), VT_I2, 0, DISP_E_OVERFLOW, ""},
        {i4(255), VT_UI1, 0, S_OK, "UI1:255"},
        {i4(256), VT_UI1, 0, DISP_E_OVERFLOW, ""},
        {i4(-129), VT_I1, 0, DISP_E_OVERFLOW, ""},
        {i4(-5), VT_INT, 0, S_OK, "INT:-5"},
        {r8(2.5), VT_I4, 0, S_OK, "I4:2"},  // half to even
        {r8(3.5), VT_I4, 0, S_OK, "I4:4"},
        {r8(-2.5), VT_I4, 0, S_OK, "I4:-2"},
        {r8(2.6), VT_UI2, 0, S_OK, "UI2:3"},
        {r8(1e10), VT_I4, 0, DISP_E_OVERFLOW, ""},
        {r8(1e300), VT_R4, 0, DISP_E_OVERFLOW, ""},
        {r8(0.1), VT_BSTR, 0, S_OK, "BSTR:0.1"},
        {r8(1e20), VT_BSTR, 0, S_OK, "BSTR:1E+20"},
        {r8(1.0 / 3), VT_BSTR, 0, S_OK, "BSTR:0.333333333333333"},
        {r8(-1234.5), VT_BSTR, 0, S_OK, "BSTR:-1234.5"},
        {r4(0.1f), VT_BSTR, 0, S_OK, "BSTR:0.1"},
        {boolean(true), VT_BSTR, 0, S_OK, "BSTR:-1"},
        {boolean(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "BSTR:True"},
        {boolean(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "BSTR:False"},
        {boolean(true), VT_I4, 0, S_OK, "I4:-1"},
        {boolean(true), VT_UI1, 0, S_OK, "UI1:255"},
        {boolean(true), VT_UI4, 0, S_OK, "UI4:4294967295"},
        {boolean(true), VT_CY, 0, S_OK, "CY:-10000"},
        {i4(5), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {r8(0.0), VT_BOOL, 0, S_OK, "BOOL:0"},
        {str(u"True"), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {str(u"false"), VT_BOOL, 0, S_OK, "BOOL:0"},
        {str(u"12"), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {str(u"abc"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, ""},
        {str(u" 1,234 "), VT_I4, 0, S_OK, "I4:1234"},
        {str(u"2.5"), VT_I4, 0, S_OK, "I4:2"},
        {str(u"1e3"), VT_I4, 0, S_OK, "I4:1000"},
        {str(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        {str(u"12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        {str(u"-2147483648"), VT_I4, 0, S_OK, "I4:-2147483648"},
        {str(u"2147483648"), VT_I4, 0, DISP_E_OVERFLOW, ""},
        {str(u"4294967295"), VT_UI4, 0, S_OK, "UI4:4294967295"},
        {str(u"-5"), VT_UI4, 0, DISP_E_OVERFLOW, ""},
        {str(u"4294967296"), VT_UI4, 0, DISP_E_OVERFLOW, ""},
        {str(u"1.23456"), VT_CY, 0, S_OK, "CY:12346"},
        {str(u"1.00005"), VT_CY, 0, S_OK, "CY:10000"},
        {str(u"1.00015"), VT_CY, 0, S_OK, "CY:10002"},
        {str(u"-0.5"), VT_R8, 0, S_OK, "R8:-0.500000"},
        {str(u"1e400"), VT_R8, 0, DISP_E_OVERFLOW, ""},
        {str(u"-1e-400"), VT_R8, 0, S_OK, "R8:-0.000000"},
        {cy(15000), VT_BSTR, 0, S_OK, "BSTR:1.5"},
        {cy(-5000), VT_BSTR, 0, S_OK, "BSTR:-0.5"},
        {cy(10000), VT_BSTR, 0, S_OK, "BSTR:1"},
        {cy(25000), VT_I4, 0, S_OK, "I4:2"},
        {cy(35000), VT_I4, 0, S_OK, "I4:4"},
        {cy(12345), VT_R8, 0, S_OK, "R8:1.234500"},
        {r8(1.23455), VT_CY, 0, S_OK, "CY:12346"},
        {of(VT_EMPTY), VT_I4, 0, S_OK, "I4:0"},
        {of(VT_EMPTY), VT_BSTR, 0, S_OK, "BSTR:"},
        {of(VT_EMPTY), VT_BOOL, 0, S_OK, "BOOL:0"},
        {of(VT_NULL), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        {of(VT_NULL), VT_BSTR, 0, DISP_E_TYPEMISMATCH, ""},
        {of(VT_ERROR), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        {date(36526.5), VT_BSTR, 0, S_OK, "BSTR:1/1/2000 12:00:00 PM"},
        {date(0), VT_BSTR, 0, S_OK, "BSTR:12:00:00 AM"},
        {date(36526), VT_BSTR, 0, S_OK, "BSTR:1/1/2000"},
        {date(-1.25), VT_BSTR, 0, S_OK, "BSTR:12/29/1899 6:00:00 AM"},
        {date(36526.75), VT_I4, 0, S_OK, "I4:36527"},
        {str(u"1/1/2000 12:00:00 PM"), VT_DATE, 0, S_OK, "DATE:36526.500000"},
        {str(u"2000-01-01"), VT_DATE, 0, S_OK, "DATE:36526.000000"},
        {str(u"12/31/99 1:30 pm"), VT_DATE, 0, S_OK, "DATE:36525.562500"},
        {str(u"13:30"), VT_DATE, 0, S_OK, "DATE:0.562500"},
        {str(u"2/30/2000"), VT_DATE, 0, DISP_E_TYPEMISMATCH, ""},
        {str(u"not a date"), VT_DATE, 0, DISP_E_TYPEMISMATCH, ""},
        {i4(3000000), VT_DATE, 0, DISP_E_OVERFLOW, ""},
        {i4(7), VT_ARRAY | VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        {i4(7), VT_I4 | VT_BYREF, 0, DISP_E_BADVARTYPE, ""},
        {i4(7), 0x7F, 0, DISP_E_BADVARTYPE, ""},
    };
    for (auto& c : cases) {
        VARIANT result;
        VariantInit(&result);
        std::string source = describe(c.source);
        // The source description is taken before conversion because the source is cleared later in
        // the loop.
        EXPECT_EQ(VariantChangeType(&result, &c.source, c.flags, c.target), c.hr) << source << " to " << c.target;
        EXPECT_EQ(c.hr == S_OK ? describe(result) : "", c.expected) << source;
        // A failed conversion must leave the result VT_EMPTY. The case table relies on this and
        // expects no output on error.
        EXPECT_EQ(result.vt == VT_EMPTY, c.hr != S_OK) << source;
        VariantClear(&result);
        // Clearing the source frees the BSTRs that str() allocated.
        VariantClear(&c.source);
    }
}

TEST(ChangeType, ReferencesObjectsAndByteArrays) {
    LONG number = 12;
    VARIANT reference, result;
    VariantInit(&result);
    reference.vt = VT_I4 | VT_BYREF;
    reference.plVal = &number;
    ASSERT_EQ(VariantChangeType(&result, &reference, 0, VT_BSTR), S_OK);
    EXPECT_EQ(describe(result), "BSTR:12");

    // In place: the string is replaced and freed.
    ASSERT_EQ(VariantChangeType(&result, &result, 0, VT_I2), S_OK);
    EXPECT_EQ(describe(result), "I2:12");

    CountedObject object;
    object.value = 7;
    VARIANT dispatch;
    dispatch.vt = VT_DISPATCH;
    dispatch.pdispVal = &object;
    // An object converts to I4 by reading its value property, answered by CountedObject's Invoke.
    // VARIANT_NOVALUEPROP blocks that lookup.
    ASSERT_EQ(VariantChangeType(&result, &dispatch, 0, VT_I4), S_OK);
    EXPECT_EQ(describe(result), "I4:7");
    EXPECT_EQ(VariantChangeType(&result, &dispatch, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    ASSERT_EQ(VariantChangeType(&result, &dispatch, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(result.vt, VT_UNKNOWN);
    // Converting to VT_UNKNOWN adds one reference on top of the object's initial 1, and
    // VariantClear gives it back.
    EXPECT_EQ(object.references, 2u);
    VariantClear(&result);
    EXPECT_EQ(object.references, 1u);

    VARIANT bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    std::memcpy(bytes.parray->pvData, "abc", 3);
    ASSERT_EQ(VariantChangeType(&result, &bytes, 0, VT_BSTR), S_OK);
    // A UI1 array converts to a BSTR byte for byte, so its byte length is 3, not 3 characters.
    EXPECT_EQ(SysStringByteLen(result.bstrVal), 3u);
    EXPECT_EQ(std::memcmp(result.bstrVal, "abc", 3), 0);
    // The bytes VARIANT is cleared before it is reused as the target of the reverse conversion.
    VariantClear(&bytes);
    ASSERT_EQ(VariantChangeType(&bytes, &result, 0, VT_ARRAY | VT_UI1), S_OK);
    EXPECT_EQ(bytes.parray->rgsabound[0].cElements, 3u);
    VariantClear(&bytes);
    VariantClear(&result);
}

TEST(ChangeType, VarCallsParseAndFormat) {
    BSTR text = nullptr;
    ASSERT_EQ(VarBstrFromI2(-5, 0, 0, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"-5");
    SysFreeString(text);
    ASSERT_EQ(VarBstrFromI4(INT_MIN, 0, 0, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"-2147483648");
    SysFreeString(text);
    // The most negative currency value formats with all four decimals and no overflow.
    ASSERT_EQ(VarBstrFromCy(CY{.int64 = INT64_MIN}, 0, 0, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"-922337203685477.5808");
    SysFreeString(text);
    ASSERT_EQ(VarBstrFromDate(36526.5, 0, 0, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"1/1/2000 12:00:00 PM");
    SysFreeString(text);

    ULONG unsignedValue = 0;
    EXPECT_EQ(VarUI4FromStr(u"4294967295", 0, 0, &unsignedValue), S_OK);
    EXPECT_EQ(unsignedValue, 4294967295u);
    EXPECT_EQ(VarUI4FromStr(u"-5", 0, 0, &unsignedValue), DISP_E_OVERFLOW);
    LONG signedValue = 0;
    EXPECT_EQ(VarI4FromStr(u"-5", 0, 0, &signedValue), S_OK);
    EXPECT_EQ(signedValue, -5);
    EXPECT_EQ(VarI4FromStr(u"five", 0, 0, &signedValue), DISP_E_TYPEMISMATCH);

    CY money{};
    EXPECT_EQ(VarCyFromStr(u"922337203685477.5807", 0, 0, &money), S_OK);
    EXPECT_EQ(money.int64, INT64_MAX);
    EXPECT_EQ(VarCyFromStr(u"922337203685477.5808", 0, 0, &money), DISP_E_OVERFLOW);
    EXPECT_EQ(VarCyFromStr(u"12.34567", 0, 0, &money), S_OK);
    // 12.34567 scales to 123456.7, which rounds to 123457.
    EXPECT_EQ(money.int64, 123457);
    EXPECT_EQ(VarCyFromStr(u"12.3.4", 0, 0, &money), DISP_E_TYPEMISMATCH);
}

TEST(VariantTime, SystemTimeRoundTripsAndRangeChecks) {
    struct Case {
        SYSTEMTIME time;
        double date;
    } cases[] = {
        {{2000, 1, 6, 1, 12, 0, 0, 0}, 36526.5},
        {{1899, 12, 6, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 5, 29, 6, 0, 0, 0}, -1.25},
        {{100, 1, 5, 1, 0, 0, 0, 0}, -657434.0},
        {{2026, 12, 6, 12, 18, 30, 15, 0}, 46368.0 + (18 * 3600 + 30 * 60 + 15) / 86400.0},
    };
    for (auto& c : cases) {
        DATE value;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &value)) << c.date;
        EXPECT_DOUBLE_EQ(value, c.date);
        SYSTEMTIME back;
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
        EXPECT_EQ(std::memcmp(&back, &c.time, sizeof back), 0) << c.date << " weekday " << back.wDayOfWeek;
    }
    SYSTEMTIME withMilliseconds{2000, 1, 0, 1, 12, 0, 0, 999};
    DATE value;
    ASSERT_TRUE(SystemTimeToVariantTime(&withMilliseconds, &value));
    // Milliseconds are ignored, so 12:00:00.999 gives exactly noon.
    EXPECT_DOUBLE_EQ(value, 36526.5);

    // These are rejected: 29 February in a non-leap year, a year below 100, month 13, and hour 24.
    SYSTEMTIME invalid[] = {{2001, 2, 0, 29, 0, 0, 0, 0}, {99, 1, 0, 1, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0},
                            {2000, 1, 0, 1, 24, 0, 0, 0}};
    for (auto& time : invalid) EXPECT_FALSE(SystemTimeToVariantTime(&time, &value)) << time.wYear;

    SYSTEMTIME rounded;
    // DATE 1.0 is 12/31/1899, so a value just under it rounds to that midnight.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 1e-9, &rounded));  // rounds to the next midnight
    EXPECT_EQ(rounded.wDay, 31);
    EXPECT_EQ(rounded.wHour, 0);
    // Both limits are one day outside the accepted range. -657435 is the day before 1/1/100, which
    // is -657434.
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &rounded));
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &rounded));
}
