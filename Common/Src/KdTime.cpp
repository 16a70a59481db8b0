#include "KdTime.h"

#include <string>

#include "KdException.h"
#include "win/resources.h"
#include "win/text.h"

namespace {

const WCHAR kSourceFile[] = u"KdVariant";

void check(HRESULT hr) {
    if (FAILED(hr)) throw hr;
}

struct tm fieldsOf(const SYSTEMTIME& time, bool daylight) {
    struct tm fields {};
    fields.tm_year = time.wYear - 1900;
    fields.tm_mon = time.wMonth - 1;
    fields.tm_mday = time.wDay;
    fields.tm_hour = time.wHour;
    fields.tm_min = time.wMinute;
    fields.tm_sec = time.wSecond;
    fields.tm_isdst = daylight ? 1 : 0;
    return fields;
}

LONG fromSystemTime(const SYSTEMTIME& time, bool daylight = false) {
    struct tm fields = fieldsOf(time, daylight);
    return CKdTime::MakeTime(fields);
}

bool fitsLong(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

LONG CKdTime::MakeTime(struct tm& fields) {
    static const int daysBefore[] = {-1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333, 364};
    int64_t year = fields.tm_year;
    int64_t month = fields.tm_mon;
    if (year < 69 || year > 139) return -1;
    if (month < 0 || month > 11) {
        year += month / 12;
        month %= 12;
        if (month < 0) {
            month += 12;
            --year;
        }
        if (year < 69 || year > 139) return -1;
    }
    int64_t leap = (year % 4 == 0 && month > 1) ? 1 : 0;
    int64_t days = year * 365 + (year - 1) / 4 + daysBefore[month] + leap - 25567 + fields.tm_mday;
    // Each step must fit the 32-bit count; 64-bit arithmetic keeps the check itself defined.
    int64_t value = days;
    for (auto [factor, addend] : {std::pair<int64_t, int64_t>{24, fields.tm_hour}, {60, fields.tm_min},
                                  {60, fields.tm_sec}}) {
        value *= factor;
        if (!fitsLong(value)) return -1;
        value += addend;
        if (!fitsLong(value)) return -1;
    }
    if (value < 0) return -1;  // the C runtime's UTC breakdown refuses times before 1970
    time_t seconds = static_cast<time_t>(value);
    struct tm normalised {};
    if (!gmtime_r(&seconds, &normalised)) return -1;
    normalised.tm_isdst = fields.tm_isdst;
    fields = normalised;
    return static_cast<LONG>(value);
}

CKdTime::CKdTime(const FILETIME& time, bool daylight) : m_time(0) {
    SYSTEMTIME system{};
    if (FileTimeToSystemTime(&time, &system)) *this = CKdTime(system, daylight);
}

CKdTime::CKdTime(const SYSTEMTIME& time, bool daylight) : m_time(0) {
    if (time.wYear >= 1900) m_time = fromSystemTime(time, daylight);
}

CKdTime::CKdTime(int year, int month, int day, int hour, int minute, int second, bool daylight) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = daylight ? 1 : 0;
    m_time = MakeTime(fields);
}

CKdTime::CKdTime(WORD dosDate, WORD dosTime, bool daylight)
    : CKdTime(1980 + (dosDate >> 9), (dosDate >> 5) & 0x0F, dosDate & 0x1F, dosTime >> 11, (dosTime >> 5) & 0x3F,
              2 * (dosTime & 0x1F), daylight) {}

CKdTime::CKdTime(DATE date) : m_time(0) { *this = date; }

CKdTime::CKdTime(const CKdString& text) : m_time(0) { *this = text; }

CKdTime& CKdTime::operator=(DATE date) {
    SYSTEMTIME system{};
    if (!VariantTimeToSystemTime(date, &system)) throw E_FAIL;
    return *this = system;
}

CKdTime& CKdTime::operator=(const CKdString& text) {
    VARIANT source, converted;
    VariantInit(&source);
    VariantInit(&converted);
    source.vt = VT_BSTR;
    source.bstrVal = text.GetBSTR();  // borrowed, never cleared
    HRESULT hr = VariantChangeType(&converted, &source, 0, VT_DATE);
    check(hr);
    if (converted.vt != VT_DATE) {
        VariantClear(&converted);
        throw E_FAIL;
    }
    return *this = converted.date;
}

CKdTime& CKdTime::operator=(const FILETIME& time) {
    SYSTEMTIME system{};
    if (!FileTimeToSystemTime(&time, &system)) throw E_FAIL;
    return *this = system;
}

CKdTime& CKdTime::operator=(const SYSTEMTIME& time) {
    m_time = fromSystemTime(time);
    return *this;
}

CKdTime CKdTime::GetCurrentTime() { return CKdTime(static_cast<LONG>(time(nullptr))); }

struct tm* CKdTime::GetGmtTm(struct tm* out) const {
    thread_local struct tm shared;
    if (m_time < 0) return nullptr;
    struct tm* target = out ? out : &shared;
    time_t seconds = m_time;
    return gmtime_r(&seconds, target);
}

SYSTEMTIME CKdTime::ToSystemTime() const {
    struct tm fields {};
    if (!GetGmtTm(&fields)) throw E_FAIL;
    SYSTEMTIME system{};
    system.wYear = static_cast<WORD>(fields.tm_year + 1900);
    system.wMonth = static_cast<WORD>(fields.tm_mon + 1);
    system.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    system.wDay = static_cast<WORD>(fields.tm_mday);
    system.wHour = static_cast<WORD>(fields.tm_hour);
    system.wMinute = static_cast<WORD>(fields.tm_min);
    system.wSecond = static_cast<WORD>(fields.tm_sec);
    return system;
}

FILETIME CKdTime::ToFileTime() const {
    SYSTEMTIME system = ToSystemTime();
    FILETIME file{};
    if (!SystemTimeToFileTime(&system, &file)) throw E_FAIL;
    return file;
}

DATE CKdTime::ToDate() const {
    SYSTEMTIME system = ToSystemTime();
    DATE date = 0;
    if (!SystemTimeToVariantTime(&system, &date)) throw E_FAIL;
    return date;
}

CKdString CKdTime::ToDateText() const {
    VARIANT source, text;
    VariantInit(&source);
    VariantInit(&text);
    source.vt = VT_DATE;
    source.date = ToDate();
    if (FAILED(VariantChangeType(&text, &source, 0, VT_BSTR)) || text.vt != VT_BSTR || !text.bstrVal) {
        VariantClear(&text);
        throw E_FAIL;
    }
    CKdString result;
    try {
        result = CKdString(text.bstrVal);
    } catch (...) {
        VariantClear(&text);
        throw;
    }
    VariantClear(&text);
    return result;
}

void CKdTime::LocalToUtc() {
    try {
        FILETIME local = ToFileTime(), utc{};
        if (!LocalFileTimeToFileTime(&local, &utc)) {
            m_time = 0;
            return;
        }
        *this = utc;
    } catch (...) {
        m_time = 0;
        ReportCaughtException(kSourceFile, __LINE__, E_FAIL);
    }
}

void CKdTime::UtcToLocal() {
    try {
        SYSTEMTIME utc = ToSystemTime(), local{};
        TIME_ZONE_INFORMATION zone{};
        bool converted = false;
        switch (GetTimeZoneInformation(&zone)) {
        case TIME_ZONE_ID_STANDARD:
        case TIME_ZONE_ID_DAYLIGHT:
            converted = SystemTimeToTzSpecificLocalTime(&zone, &utc, &local);
            break;
        case TIME_ZONE_ID_UNKNOWN: {
            FILETIME utcFile{}, localFile{};
            converted = SystemTimeToFileTime(&utc, &utcFile) && FileTimeToLocalFileTime(&utcFile, &localFile) &&
                        FileTimeToSystemTime(&localFile, &local);
            break;
        }
        default:
            GetLastError();
            break;
        }
        if (converted)
            *this = local;
        else
            m_time = 0;
    } catch (...) {
        m_time = 0;
        ReportCaughtException(kSourceFile, __LINE__, E_FAIL);
    }
}

CKdString CKdTime::Format(const WCHAR* format) const {
    // One named result for every return, so the allocated empty string is never copied into a null one.
    CKdString result;
    result.EnsureNotNull();
    struct tm fields {};
    WCHAR buffer[128];
    if (format && GetGmtTm(&fields) && wcsftime(buffer, 128, format, &fields) != 0) {
        result = CKdString(buffer);
        result.EnsureNotNull();
    }
    return result;
}

CKdString CKdTime::Format(const char* format) const {
    return Format(win::toUtf16(win::view(format)).c_str());
}

CKdString CKdTime::Format(HINSTANCE module, UINT stringId) const { return Format(LoadModuleString(module, stringId)); }

CKdString CKdTimeSpan::Format(const WCHAR* format) const {
    LONG days = m_span / 86400;
    LONG hours = m_span / 3600 - days * 24;
    LONG totalMinutes = m_span / 60;
    LONG minutes = totalMinutes - (m_span / 3600) * 60;
    LONG seconds = m_span - totalMinutes * 60;
    std::u16string text;
    for (const WCHAR* p = format; p && *p; ++p) {
        if (*p != u'%') {
            text += *p;
            continue;
        }
        if (!*++p) break;
        switch (*p) {
        case u'D': text += win::format(u"%ld", days); break;
        case u'H': text += win::format(u"%02d", hours); break;
        case u'M': text += win::format(u"%02d", minutes); break;
        case u'S': text += win::format(u"%02d", seconds); break;
        default: text += *p; break;
        }
    }
    CKdString result(text.c_str());
    result.EnsureNotNull();
    return result;
}

CKdString CKdTimeSpan::Format(const char* format) const {
    return Format(win::toUtf16(win::view(format)).c_str());
}

CKdString CKdTimeSpan::Format(HINSTANCE module, UINT stringId) const {
    return Format(LoadModuleString(module, stringId));
}

CKdString LoadModuleString(HINSTANCE module, UINT stringId) {
    std::u16string buffer(512, u'\0');
    for (int load = 0; load < 10; ++load) {
        int length = LoadStringW(module, stringId, buffer.data(), static_cast<int>(buffer.size()));
        if (length <= 0) return CKdString(u"");
        if (length < static_cast<int>(buffer.size()) - 1 || load == 9) {
            buffer.resize(static_cast<size_t>(length));
            return CKdString(buffer.c_str());
        }
        buffer.assign(buffer.size() * 2, u'\0');
    }
    return CKdString(u"");
}
