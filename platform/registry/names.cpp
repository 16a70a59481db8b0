#include "names.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <memory>

namespace win::registry {
namespace {

// Upper case of every BMP code unit, from the C.UTF-8 locale's simple case mapping.
class UpcaseTable {
public:
    UpcaseTable() : table_(std::make_unique<char16_t[]>(0x10000)) {
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        for (unsigned unit = 0; unit < 0x10000; ++unit) {
            bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
            wint_t upper = (utf8 && !surrogate) ? towupper_l(static_cast<wint_t>(unit), utf8)
                                               : static_cast<wint_t>(unit);
            if (!utf8 && unit >= u'a' && unit <= u'z') upper = unit - (u'a' - u'A');
            table_[unit] = upper < 0x10000 ? static_cast<char16_t>(upper) : static_cast<char16_t>(unit);
        }
        if (utf8) freelocale(utf8);
    }
    char16_t operator[](char16_t unit) const { return table_[unit]; }

private:
    std::unique_ptr<char16_t[]> table_;
};

const UpcaseTable& upcase() {
    static const UpcaseTable table;
    return table;
}

}  // namespace

std::string foldedName(std::u16string_view name) {
    const UpcaseTable& table = upcase();
    std::string folded;
    folded.reserve(name.size() * 2);
    for (char16_t unit : name) {
        char16_t upper = table[unit];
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
