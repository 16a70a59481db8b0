// The clock's readings in the forms the run log writes them.
#pragma once

#include <chrono>
#include <string>

namespace LogTime {

// "yyyymmdd_HhNnSs" in local time.
std::string fileStamp(std::chrono::system_clock::time_point time);
// "Hh:Nn:Ss" in local time.
std::string timeOfDay(std::chrono::system_clock::time_point time);
// The default form of a date and time: "yyyy-mm-dd Hh:Nn:Ss" in local time.
std::string dateTime(std::chrono::system_clock::time_point time);
// Seconds since local midnight, in single precision.
float timer(std::chrono::system_clock::time_point time);
// A single-precision number in its default form (up to seven significant digits).
std::string single(float value);
// "###0.0#####": at least one integer digit and one to six decimals.
std::string elapsed(double seconds);

}  // namespace LogTime
