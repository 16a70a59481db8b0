// SNMPv2 DateAndTime values of eleven octets: local date and time with the offset from UTC in force then.
#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string_view>

#include "win/base.h"

namespace sysappl {

using DateAndTime = std::array<BYTE, 11>;

// A file time (UTC) as local date and time; nullopt when it cannot be converted.
std::optional<DateAndTime> FileTimeToDateAndTime(const FILETIME* fileTime);

// An "InstallDate" text: "mm-dd-yyyy h:mm:ss[ AM|PM]" or "[Day ]Mon dd[,] yyyy hh:mm:ss[ AM|PM]" (local time).
// nullopt for any other text or a field out of range.
std::optional<DateAndTime> InstallDateToDateAndTime(std::string_view text);

}  // namespace sysappl
