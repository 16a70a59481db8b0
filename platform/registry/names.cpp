#include "names.h"

#include "win/text.h"

namespace win::registry {

std::string foldedName(std::u16string_view name) {
    std::string folded;
    folded.reserve(name.size() * 2);
    for (char16_t unit : name) {
        char16_t upper = win::toUpper(unit);
        folded.push_back(static_cast<char>(upper >> 8));
        folded.push_back(static_cast<char>(upper & 0xFF));
    }
    return folded;
}

std::vector<std::u16string_view> splitKeyPath(std::u16string_view path) {
    std::vector<std::u16string_view> components;
    while (!path.empty()) {
        size_t end = path.find(u'\\');
        std::u16string_view component = path.substr(0, end);
        if (!component.empty()) components.push_back(component);
        if (end == std::u16string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return components;
}

}  // namespace win::registry
