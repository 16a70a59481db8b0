#include "clsSnmpLog.h"

#include <array>
#include <utility>

#include "win/text.h"

namespace clsSnmpLog {

namespace {

constexpr std::array<std::pair<std::string_view, int16_t>, 6> kLevels{{
    {"SILENT", 0}, {"FATAL", 1}, {"ERROR", 2}, {"WARN", 3}, {"TRACE", 4}, {"VERBOSE", 5}}};
constexpr std::array<std::pair<std::string_view, int16_t>, 3> kOutputs{{{"CONSOLE", 1}, {"LOGFILE", 2}, {"DEBUGGER", 8}}};

bool isKind(std::string_view kind, std::string_view name) {
    return win::toLower(win::toUtf16(kind)) == win::toLower(win::toUtf16(name));
}

template <size_t N>
int16_t numberOf(const std::array<std::pair<std::string_view, int16_t>, N>& table, std::string_view name, int16_t fallback) {
    for (const auto& [text, number] : table)
        if (text == name) return number;
    return fallback;
}

template <size_t N>
std::string nameOf(const std::array<std::pair<std::string_view, int16_t>, N>& table, int32_t number) {
    for (const auto& [text, value] : table)
        if (value == number) return std::string(text);
    return std::string(table[0].first);
}

}  // namespace

int16_t toInt(std::string_view name, std::string_view kind) {
    if (isKind(kind, "Level")) return numberOf(kLevels, name, 0);
    if (isKind(kind, "Output")) return numberOf(kOutputs, name, 1);
    return 0;
}

std::string toString(int32_t number, std::string_view kind) {
    if (isKind(kind, "Level")) return nameOf(kLevels, number);
    if (isKind(kind, "Output")) return nameOf(kOutputs, number);
    return {};
}

}  // namespace clsSnmpLog
