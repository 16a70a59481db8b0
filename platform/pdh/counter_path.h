// Counter paths of the "Process" object: "\Process(name#n)\Counter".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win::pdh {

enum class CounterKind { IdProcess, WorkingSet, ElapsedTime };

struct CounterPath {
    std::string instance;
    unsigned index;  // the n of "#n"; 0 without it
    CounterKind kind;
};

std::string makeCounterPath(std::string_view object, std::string_view instance, unsigned index,
                            std::string_view counter);
// Whether the object and counter exist is told apart: nullopt with the status to report.
struct ParsedPath {
    std::optional<CounterPath> path;
    long status;
};
ParsedPath parseCounterPath(std::string_view path);

// The counters the object offers, in list order.
inline constexpr std::string_view kCounterNames[] = {"ID Process", "Working Set", "Elapsed Time"};
inline constexpr std::string_view kObjectName = "Process";

bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace win::pdh
