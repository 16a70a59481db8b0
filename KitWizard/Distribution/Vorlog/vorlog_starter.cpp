/*
 * Writes and reads VORLOG_STARTER. The starter writes its own pid and start time through
 * thisProcessAsStarter and starterEnvironmentEntry. Vorlog parses the value strictly with
 * parseStarter and decimal: an unset value means the parent, a malformed value or one naming this
 * process means none, and anything else means that process.
 */
#include "vorlog_starter.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "win/process.h"

namespace {

constexpr const char* kVariable = "VORLOG_STARTER";

// A number written in decimal digits only (no sign, no blanks) that fits T.
template <class T>
std::optional<T> decimal(std::string_view digits) {
    // The digit check rejects a sign or a blank that from_chars would accept or misread, such as
    // "-5"; a value too large for T fails with a range error.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<Starter> parseStarter(std::string_view value) {
    // The value is split at the first space: "12 34" gives pid 12, but "12  34" fails because "
    // 34" is not all digits.
    const size_t space = value.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::optional<pid_t> pid = decimal<pid_t>(value.substr(0, space));
    const std::optional<uint64_t> startTime = decimal<uint64_t>(value.substr(space + 1));
    if (!pid || *pid <= 0 || !startTime) return std::nullopt;
    return Starter{*pid, *startTime};
}

}  // namespace

Starter thisProcessAsStarter() { return {getpid(), win::processStartTime(getpid())}; }

std::string starterEnvironmentEntry(const Starter& starter) {
    return std::string(kVariable) + "=" + std::to_string(starter.pid) + " " + std::to_string(starter.startTime);
}

StarterToWaitFor starterToWaitFor(const char* value) {
    using Kind = StarterToWaitFor::Kind;
    if (!value) return {Kind::kParent};
    const std::optional<Starter> named = parseStarter(value);
    if (!named || named->pid == getpid()) return {Kind::kNone};
    return {Kind::kNamed, *named};
}

StarterToWaitFor starterToWaitFor() { return starterToWaitFor(std::getenv(kVariable)); }
