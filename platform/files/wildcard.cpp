#include <vector>

#include "win/files.h"
#include "win/text.h"

namespace win {
namespace {

// '*' matches any run of characters; '?' matches one character, or nothing at a dot or at the end of
// the name (so "a??.txt" matches "a.txt").
bool matchesGlob(std::u16string_view pattern, std::u16string_view name) {
    size_t m = pattern.size(), n = name.size();
    // row[j]: pattern.substr(i) matches name.substr(j), filled from the pattern's end.
    std::vector<char> row(n + 1, 0), next(n + 1, 0);
    next[n] = 1;
    for (size_t i = m; i-- > 0;) {
        for (size_t j = n + 1; j-- > 0;) {
            char16_t p = pattern[i];
            if (p == u'*') row[j] = next[j] || (j < n && row[j + 1]);
            else if (p == u'?') row[j] = (j == n || name[j] == u'.') ? next[j] : next[j + 1];
            else row[j] = j < n && toUpper(p) == toUpper(name[j]) && next[j + 1];
        }
        std::swap(row, next);
    }
    return next[0];
}

}  // namespace

bool matchesWildcard(std::u16string_view pattern, std::u16string_view name) {
    if (pattern == u"*" || pattern == u"*.*") return true;
    if (name == u"." || name == u"..") return pattern == u"*." || pattern == name;  // the folder entries
    // "name.*" also matches "name"; "name." matches only names without a dot.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*")
        return matchesGlob(pattern, name) || matchesGlob(pattern.substr(0, pattern.size() - 2), name);
    if (pattern.size() >= 2 && pattern.back() == u'.' && pattern.find_first_not_of(u'.') != std::u16string_view::npos)
        return name.find(u'.') == std::u16string_view::npos && matchesGlob(pattern.substr(0, pattern.size() - 1), name);
    return matchesGlob(pattern, name);
}

}  // namespace win
