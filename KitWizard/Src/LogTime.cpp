#include "LogTime.h"

#include <cstdio>
#include <ctime>

namespace LogTime {

namespace {

std::tm local(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

std::string formatted(std::chrono::system_clock::time_point time, const char* pattern) {
    std::tm parts = local(time);
    char text[64];
    size_t length = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, length);
}

}  // namespace

std::string fileStamp(std::chrono::system_clock::time_point time) { return formatted(time, "%Y%m%d_%H%M%S"); }
std::string timeOfDay(std::chrono::system_clock::time_point time) { return formatted(time, "%H:%M:%S"); }
std::string dateTime(std::chrono::system_clock::time_point time) { return formatted(time, "%Y-%m-%d %H:%M:%S"); }

float timer(std::chrono::system_clock::time_point time) {
    std::tm parts = local(time);
    auto sinceSecond = time - std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(time));
    double fraction = std::chrono::duration<double>(sinceSecond).count();
    return static_cast<float>(parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec + fraction);
}

std::string single(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
    return text;
}

std::string elapsed(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    std::string result = text;
    while (result.size() > 1 && result.back() == '0' && result[result.size() - 2] != '.') result.pop_back();
    return result;
}

}  // namespace LogTime
