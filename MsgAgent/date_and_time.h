// The DateAndTime of a trap's EventDate: eight octets of UTC (year high and low, month, day, hour, minutes,
// seconds, deci-seconds 0), no offset octets.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace msgagent {

using DateAndTime = std::array<uint8_t, 8>;

// The zero time form: year 0, month 1, day 1, the rest 0.
constexpr DateAndTime kZeroDateAndTime{0, 0, 1, 1, 0, 0, 0, 0};

// A local "YYYY-MM-DD HH:MM:SS" as UTC, the year as written; a two-digit year "YY-MM-DD HH:MM:SS" is one of
// 1930 to 2029. Daylight saving is that of the date itself. Seconds of 60 and more are written as 60. A
// shorter text, or a date the C library cannot convert, gives the zero time form.
DateAndTime EncodeEventDate(std::string_view localText);

}  // namespace msgagent
