// DATE values: days since 30 December 1899, the fraction being the time of day (for negative days too).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win/oleaut.h"

namespace win::oleaut {

// 1 January 100 to 31 December 9999.
bool isDateInRange(double value);

struct DateParts {
    int year, month, day, hour, minute, second, dayOfWeek;
};

// The calendar fields, rounded to the second; nullopt outside the range.
std::optional<DateParts> splitDate(DATE value);
// nullopt for fields out of their ranges.
std::optional<DATE> joinDate(int year, int month, int day, int hour, int minute, int second);

// The layer's fixed en-US forms: "M/D/YYYY h:mm:ss AM", the date alone at midnight, the time alone on
// day 0. Parsing takes "M/D/YYYY" or "YYYY-MM-DD" (also with '-' or '/'), "h:mm[:ss]" with an optional
// AM or PM, either or both; two-digit years are 1930 to 2029.
std::optional<std::u16string> formatDate(DATE value);
std::optional<DATE> parseDate(std::u16string_view text);

}  // namespace win::oleaut
