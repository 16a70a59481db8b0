#include "date_and_time.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

#include "agent_trace.h"

namespace sysappl {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDifferenceSeconds = 11644473600;

DateAndTime Octets(const struct tm& local, int deciseconds) {
    int year = local.tm_year + 1900;
    long offset = local.tm_gmtoff;  // seconds east of UTC, daylight saving included
    long magnitude = std::labs(offset);
    return {static_cast<BYTE>(year >> 8), static_cast<BYTE>(year & 0xFF), static_cast<BYTE>(local.tm_mon + 1),
            static_cast<BYTE>(local.tm_mday), static_cast<BYTE>(local.tm_hour), static_cast<BYTE>(local.tm_min),
            static_cast<BYTE>(local.tm_sec), static_cast<BYTE>(deciseconds), static_cast<BYTE>(offset > 0 ? '+' : '-'),
            static_cast<BYTE>(magnitude / 3600), static_cast<BYTE>(magnitude % 3600 / 60)};
}

// Reads a whole number from the front of text; the characters used are removed.
std::optional<int> Number(std::string_view& text, size_t maxDigits) {
    size_t digits = 0;
    while (digits < text.size() && digits < maxDigits && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0) return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + digits, value);
    text.remove_prefix(digits);
    return value;
}

bool Skip(std::string_view& text, std::string_view separators) {
    if (text.empty() || separators.find(text.front()) == std::string_view::npos) return false;
    text.remove_prefix(1);
    return true;
}

void SkipBlanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == ',')) text.remove_prefix(1);
}

std::optional<int> MonthNumber(std::string_view word) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (word == kMonths[i]) return i + 1;
    }
    return std::nullopt;
}

struct Fields {
    int year, month, day, hour, minute, second;
};

// "h:mm:ss" or "hh:mm:ss", then an optional AM or PM (12 AM is hour 0, 12 PM hour 12).
bool ParseTime(std::string_view text, Fields& fields) {
    std::optional<int> hour = Number(text, 2);
    if (!hour || !Skip(text, ":")) return false;
    std::optional<int> minute = Number(text, 2);
    if (!minute || !Skip(text, ":")) return false;
    std::optional<int> second = Number(text, 2);
    if (!second) return false;
    SkipBlanks(text);
    if (text.starts_with("AM") || text.starts_with("PM")) {
        if (*hour < 1 || *hour > 12) return false;
        *hour = (*hour % 12) + (text.starts_with("PM") ? 12 : 0);
    }
    fields.hour = *hour;
    fields.minute = *minute;
    fields.second = *second;
    return true;
}

void DateFailure(const char* text) { SA_ERROR_IN(kInstallPkgSource, text, SA_E_FAIL); }

// The number before the first delimiter (a part of at most nine characters, read like atol); the text after
// the delimiter stays.
std::optional<int> NumberBefore(std::string_view& text, char delimiter) {
    SA_ENTER_EXIT_IN(kInstallPkgSource, "CMMSysAppInstallPkgTable::ConvertSubStringToInteger",
                     "CMMSysAppInstallPkgTable::ConvertSubStringToInteger(%.*s, %c, int*)",
                     static_cast<int>(text.size()), text.data(), delimiter);
    size_t end = text.find(delimiter);
    if (end == std::string_view::npos) {
        DateFailure("CMMSysAppInstallPkgTable::ConvertSubStringToInteger: dash not found");
        return std::nullopt;
    }
    if (end >= 10) {
        DateFailure("CMMSysAppInstallPkgTable::ConvertSubStringToInteger: substring too large");
        return std::nullopt;
    }
    std::string_view part = text.substr(0, end);
    text.remove_prefix(end + 1);
    return Number(part, 9).value_or(0);
}

// Past the next blank or comma and any that follow it; false when there is none.
bool PastSeparator(std::string_view& text) {
    size_t separator = text.find_first_of(" ,");
    if (separator == std::string_view::npos) return false;
    text.remove_prefix(separator + 1);
    SkipBlanks(text);
    return true;
}

bool ParseDate(std::string_view text, Fields& fields) {
    SA_ENTER_EXIT_IN(kInstallPkgSource, "CMMSysAppInstallPkgTable::GetDateFromRegister",
                     "CMMSysAppInstallPkgTable::GetDateFromRegister(%.*s, BYTE)", static_cast<int>(text.size()),
                     text.data());
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
        SA_TRACE_IN(kInstallPkgSource, SNMP_LOG_VERBOSE,
                    "CMMSysAppInstallPkgTable::GetDateFromRegister: since the first character is an int, assume "
                    "format mm-dd-yyyy");
        std::optional<int> month = NumberBefore(text, '-');
        std::optional<int> day = month ? NumberBefore(text, '-') : std::nullopt;
        std::optional<int> year = day ? NumberBefore(text, ' ') : std::nullopt;
        if (!year) {
            DateFailure("CMMSysAppInstallPkgTable::GetDateFromRegister: ConvertSubStringToInteger failed!");
            return false;
        }
        fields.month = *month;
        fields.day = *day;
        fields.year = *year;
        return ParseTime(text, fields);
    }
    static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    if (std::find(std::begin(kDays), std::end(kDays), text.substr(0, 3)) != std::end(kDays)) {
        size_t separator = text.find(' ');
        if (separator == std::string_view::npos) separator = text.find(',');
        if (separator == std::string_view::npos) {
            DateFailure("CMMSysAppInstallPkgTable::GetDateFromRegister: month not found!");
            return false;
        }
        text.remove_prefix(separator + 1);
        SkipBlanks(text);
    }
    std::optional<int> month = MonthNumber(text.substr(0, 3));
    if (!month) return false;
    if (!PastSeparator(text)) {
        DateFailure("CMMSysAppInstallPkgTable::GetDateFromRegister: month not found!");
        return false;
    }
    std::optional<int> day = Number(text, 2);
    if (!PastSeparator(text)) {
        DateFailure("CMMSysAppInstallPkgTable::GetDateFromRegister: year not found!");
        return false;
    }
    std::optional<int> year = Number(text, 4);
    if (!PastSeparator(text)) {
        DateFailure("CMMSysAppInstallPkgTable::GetDateFromRegister: time not found!");
        return false;
    }
    if (!day || !year) return false;
    fields.month = *month;
    fields.day = *day;
    fields.year = *year;
    return ParseTime(text, fields);
}

bool InRange(const Fields& f) {
    return f.year >= 1 && f.year <= 65535 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 &&
           f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 60;
}

}  // namespace

std::optional<DateAndTime> FileTimeToDateAndTime(const FILETIME* fileTime) {
    SA_ENTER_EXIT_IN(kRunSource, "CMMSysAppRunTable::FileTimeToDateAndTime",
                     "CMMSysAppRunTable::FileTimeToDateAndTime(FILETIME)");
    if (!fileTime) {
        SA_ERROR_IN(kRunSource, "CMMSysAppRunTable::FileTimeToDateAndTime: invalid argument", SA_E_FAIL);
        return std::nullopt;
    }
    int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime);
    if (ticks < 0) {
        SA_ERROR_IN(kRunSource, "CMMSysAppRunTable::FileTimeToDateAndTime: FileTimeToLocalFileTime failed!", SA_E_FAIL);
        return std::nullopt;
    }
    time_t seconds = static_cast<time_t>(ticks / kTicksPerSecond - kEpochDifferenceSeconds);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) {
        SA_ERROR_IN(kRunSource, "CMMSysAppRunTable::FileTimeToDateAndTime: FileTimeToSystemTime failed!", SA_E_FAIL);
        return std::nullopt;
    }
    int milliseconds = static_cast<int>(ticks % kTicksPerSecond / 10000);
    return Octets(local, milliseconds / 100);
}

std::optional<DateAndTime> InstallDateToDateAndTime(std::string_view text) {
    Fields fields{};
    if (!ParseDate(text, fields)) return std::nullopt;
    if (!InRange(fields)) {
        DateFailure("CMMSysAppInstallPkgTable::GetDateFromRegister: date not valid");
        return std::nullopt;
    }
    struct tm local {};
    local.tm_year = fields.year - 1900;
    local.tm_mon = fields.month - 1;
    local.tm_mday = fields.day;
    local.tm_hour = fields.hour;
    local.tm_min = fields.minute;
    local.tm_sec = fields.second;
    local.tm_isdst = -1;
    struct tm normalised = local;
    time_t when = mktime(&normalised);  // for the offset in force on that date
    struct tm resolved {};
    if (when != -1 && localtime_r(&when, &resolved)) local.tm_gmtoff = resolved.tm_gmtoff;
    local.tm_year = fields.year - 1900;  // the octets carry the text's own fields
    return Octets(local, 0);
}

}  // namespace sysappl
