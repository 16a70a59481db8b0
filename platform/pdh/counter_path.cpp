#include "counter_path.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "win/pdh.h"

namespace win::pdh {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string makeCounterPath(std::string_view object, std::string_view instance, unsigned index,
                            std::string_view counter) {
    std::string path = "\\" + std::string(object);
    if (!instance.empty()) {
        path += "(" + std::string(instance);
        if (index > 0) path += "#" + std::to_string(index);
        path += ")";
    }
    return path + "\\" + std::string(counter);
}

ParsedPath parseCounterPath(std::string_view path) {
    if (path.empty() || path[0] != '\\') return {std::nullopt, PDH_CSTATUS_BAD_COUNTERNAME};
    path.remove_prefix(1);
    size_t open = path.find('(');
    size_t split = path.rfind('\\');
    if (split == std::string_view::npos) return {std::nullopt, PDH_CSTATUS_BAD_COUNTERNAME};
    std::string_view object = path.substr(0, std::min(open, split));
    std::string_view counter = path.substr(split + 1);
    if (!equalsIgnoringCase(object, kObjectName)) return {std::nullopt, PDH_CSTATUS_NO_OBJECT};
    if (open == std::string_view::npos || open > split || split == 0 || path[split - 1] != ')')
        return {std::nullopt, PDH_CSTATUS_BAD_COUNTERNAME};
    std::string_view instance = path.substr(open + 1, split - 1 - (open + 1));
    unsigned index = 0;
    if (size_t hash = instance.rfind('#'); hash != std::string_view::npos) {
        std::string_view digits = instance.substr(hash + 1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return {std::nullopt, PDH_CSTATUS_BAD_COUNTERNAME};
        instance = instance.substr(0, hash);
    }
    if (instance.empty()) return {std::nullopt, PDH_CSTATUS_BAD_COUNTERNAME};
    for (size_t i = 0; i < std::size(kCounterNames); ++i) {
        if (equalsIgnoringCase(counter, kCounterNames[i]))
            return {CounterPath{std::string(instance), index, static_cast<CounterKind>(i)}, PDH_CSTATUS_VALID_DATA};
    }
    return {std::nullopt, PDH_CSTATUS_NO_COUNTER};
}

}  // namespace win::pdh
