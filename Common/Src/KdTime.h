// CKdTime: a point in time as signed 32-bit seconds since 1970-01-01 UTC, built from and converted to
// FILETIME, SYSTEMTIME, DATE, DOS date and time and text. CKdTimeSpan: a duration in seconds.
// Failed conversions are thrown as the HRESULT (E_FAIL, E_OUTOFMEMORY or the VARIANT conversion's).
#pragma once

#include <ctime>

#include "KdString.h"
#include "win/oleaut.h"

class CKdTime {
public:
    explicit CKdTime(LONG seconds = 0) : m_time(seconds) {}
    // The daylight flags are kept only in the calendar fields: every construction is UTC.
    CKdTime(const FILETIME& time, bool daylight = false);    // 0 when the FILETIME is invalid
    CKdTime(const SYSTEMTIME& time, bool daylight = false);  // 0 before 1900
    CKdTime(int year, int month, int day, int hour, int minute, int second, bool daylight = false);
    CKdTime(WORD dosDate, WORD dosTime, bool daylight = false);
    explicit CKdTime(DATE date);
    explicit CKdTime(const CKdString& text);

    CKdTime& operator=(DATE date);
    CKdTime& operator=(const CKdString& text);
    CKdTime& operator=(const FILETIME& time);
    CKdTime& operator=(const SYSTEMTIME& time);
    static CKdTime GetCurrentTime();

    LONG GetTime() const { return m_time; }
    // The UTC breakdown into the caller's structure, or into one of the calling thread.
    struct tm* GetGmtTm(struct tm* out = nullptr) const;
    SYSTEMTIME ToSystemTime() const;  // E_FAIL for a time before 1970
    FILETIME ToFileTime() const;
    DATE ToDate() const;
    CKdString ToDateText() const;

    // Reinterpret the value as local wall-clock time and convert it, or the reverse; 0 on failure.
    void LocalToUtc();
    void UtcToLocal();

    // strftime of the UTC breakdown; "" when the time cannot be broken down or the text exceeds 127 characters.
    CKdString Format(const WCHAR* format) const;
    CKdString Format(const char* format) const;
    CKdString Format(HINSTANCE module, UINT stringId) const;

    bool operator<(const CKdTime& other) const { return m_time < other.m_time; }
    bool operator>(const CKdTime& other) const { return m_time > other.m_time; }

    // The class's own UTC make-time: -1 outside 1969-2039 or on overflow; normalises the fields.
    static LONG MakeTime(struct tm& fields);

private:
    LONG m_time;
};

class CKdTimeSpan {
public:
    explicit CKdTimeSpan(LONG seconds = 0) : m_span(seconds) {}
    LONG GetTotalSeconds() const { return m_span; }
    // %D days, %H hours of the day, %M minutes of the hour, %S seconds of the minute; %x writes x.
    CKdString Format(const WCHAR* format) const;
    CKdString Format(const char* format) const;
    CKdString Format(HINSTANCE module, UINT stringId) const;

private:
    LONG m_span;
};

// A string of a module's string table (growing the buffer while the text fills it); "" when missing.
CKdString LoadModuleString(HINSTANCE module, UINT stringId);
