/*
 * Checks win::matchesWildcard against a table of DOS matching cases. Matching ignores case, also
 * beyond ASCII; "*" and "*.*" match every name. '?' may match nothing before a dot or at the end,
 * "*." takes the names without a dot and the folder entries, and "name.*" also matches the bare
 * name.
 */
#include <gtest/gtest.h>

#include "win/files.h"
#include "win/text.h"

namespace {

TEST(Wildcard, DosMatchingRules) {
    struct Case {
        std::u16string pattern, name;
        bool matches;
    };
    const Case cases[] = {
        {u"*", u"anything.txt", true},
        {u"*.*", u"README", true},  // "*.*" also matches names without a dot
        {u"*.*", u"a.b.c", true},
        {u"*.TMP", u"trp1a.tmp", true},
        {u"TRP*.TMP", u"TRP1A2B.TMP", true},
        {u"TRP*.TMP", u"TRP1A2B.TMPX", false},
        {u"TRP*.TMP", u"XTRP1.TMP", false},
        {u"*.txt", u"notes.txt.bak", false},
        {u"?.txt", u"a.txt", true},
        {u"?.txt", u"ab.txt", false},
        {u"a??.txt", u"a.txt", true},  // '?' matches nothing before a dot
        {u"a??.txt", u"abc.txt", true},
        {u"a??.txt", u"abcd.txt", false},
        {u"file?", u"file", true},  // and nothing at the end
        {u"*.", u"noext", true},
        {u"*.", u"has.ext", false},
        {u"*.", u"..", true},  // the folder entries go with the names without an extension
        {u"?", u".", false},
        {u"name.*", u"name", true},
        {u"name.*", u"name.x", true},
        {u"name.*", u"names", false},
        {u"*a*b*", u"xxAyyBzz", true},
        {u"*a*b*", u"xxbyya", false},
        {u"\u00c4*", u"\u00e4rger", true},
        {u"exact.txt", u"EXACT.TXT", true},
        {u"exact.txt", u"exact.tx", false},
    };
    // The message prints the pattern and the name, so a failing row can be found in the table.
    for (const auto& c : cases)
        EXPECT_EQ(win::matchesWildcard(c.pattern, c.name), c.matches)
            << win::toUtf8(c.pattern) << " vs " << win::toUtf8(c.name);
}

}  // namespace
