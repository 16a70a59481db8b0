/*
 * Tests splitCommandLine against the runtime's quoting rules, checks that joinCommandLine quotes
 * so a split returns the same arguments, and checks the test program's own command line.
 */
#include <gtest/gtest.h>

#include "win/process.h"
#include "win/text.h"

namespace {
using Args = std::vector<std::u16string>;
}

// Worked cases: three backslashes before a quote give one backslash and a literal quote (a\\\"b
// becomes a\"b); four give two backslashes and open a quoted part; backslashes not before a quote
// stay as written; "" inside quotes adds a literal quote without closing; the program name takes
// no backslash escapes.
TEST(CommandLine, SplitsByTheRuntimeRules) {
    struct Case {
        std::u16string line;
        Args expected;
    } cases[] = {
        {u"prog a b  c", {u"prog", u"a", u"b", u"c"}},
        {u"prog\ta\t\tb   ", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" arg", {u"C:\\Program Files\\x.exe", u"arg"}},
        {u"C:\\dir\\\"x y\" z", {u"C:\\dir\\x y", u"z"}},  // no escapes in the program name
        {u"\"prog name\"rest x", {u"prog namerest", u"x"}},
        {u"prog \"ab\\\"c\" \"\\\\\" d", {u"prog", u"ab\"c", u"\\", u"d"}},
        {u"prog a\\\\\\b d\"e f\"g h", {u"prog", u"a\\\\\\b", u"de fg", u"h"}},
        {u"prog a\\\\\\\"b c d", {u"prog", u"a\\\"b", u"c", u"d"}},
        {u"prog a\\\\\\\\\"b c\" d e", {u"prog", u"a\\\\b c", u"d", u"e"}},
        {u"prog a\"b\"\" c d", {u"prog", u"ab\" c d"}},
        {u"prog \"\" x \"\"", {u"prog", u"", u"x", u""}},
        {u"prog \"unterminated arg", {u"prog", u"unterminated arg"}},
        {u"prog trailing\\", {u"prog", u"trailing\\"}},
        {u"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(win::splitCommandLine(c.line), c.expected) << win::toUtf8(c.line);
}

// The argument sets hold a trailing backslash, a lone quote and empty arguments, each of which
// needs special quoting to survive the split.
TEST(CommandLine, JoiningQuotesSoThatSplittingGivesTheArgumentsBack) {
    const Args vectors[] = {
        {u"prog", u"plain", u"two words", u""},
        {u"C:\\Program Files\\Kit\\tool.exe", u"C:\\Program Files\\Kit\\", u"-x"},
        {u"prog", u"say \"hi\"", u"a\\\"b", u"back\\\\", u"tab\there"},
        {u"prog", u"\\\\server\\share\\", u"\"", u"\\"},
    };
    for (const auto& arguments : vectors) {
        std::u16string line = win::joinCommandLine(arguments);
        EXPECT_EQ(win::splitCommandLine(line), arguments) << win::toUtf8(line);
    }
    EXPECT_EQ(win::joinCommandLine({u"C:\\a b\\p.exe", u"x y", u"z"}), u"\"C:\\a b\\p.exe\" \"x y\" z");
    // A backslash not followed by a quote stays single inside the added quotes.
    EXPECT_EQ(win::joinCommandLine({u"p", u"end\\ "}), u"p \"end\\ \"");
}

TEST(CommandLine, OwnCommandLineStartsWithTheProgram) {
    Args own = win::splitCommandLine(GetCommandLineW());
    ASSERT_FALSE(own.empty());
    // The path is in Windows form, ending in the test binary's name, with no host slashes.
    EXPECT_TRUE(own[0].ends_with(u"\\process_tests")) << win::toUtf8(own[0]);  // a Windows path
    EXPECT_EQ(own[0].find(u'/'), std::u16string::npos);
    // The narrow and wide command lines must hold the same text.
    EXPECT_EQ(win::toUtf16(GetCommandLineA()), std::u16string(GetCommandLineW()));
}
