/*
 * Builds the comparison key for a name by upper-casing each UTF-16 unit and writing it high byte
 * first, so u"ab" gives bytes 00 41 00 42.
 */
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

}  // namespace win::registry
