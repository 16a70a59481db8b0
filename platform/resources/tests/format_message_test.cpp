// FormatMessage: insert forms, escapes, width, buffers and the system table.
#include <gtest/gtest.h>

#include "win/resources.h"

namespace {

// Packs the arguments into a vector of pointer-sized slots and passes its data as the argument
// array. With FORMAT_MESSAGE_ARGUMENT_ARRAY that data is read as an array, not as a va_list, so
// the cast is only a type pun. The returned count excludes the terminator. A zero result reports
// the last error and yields an empty string.
std::u16string format(const char16_t* text, std::initializer_list<DWORD_PTR> args, DWORD extraFlags = 0) {
    std::vector<DWORD_PTR> values(args);
    WCHAR buffer[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | extraFlags, text, 0, 0,
                             buffer, 512, reinterpret_cast<va_list*>(values.data()));
    EXPECT_NE(n, 0u) << GetLastError();
    return std::u16string(buffer, n);
}

// Strings travel as pointer-sized integers in the argument slots; a() is for the narrow inserts,
// !S! and !hs!.
DWORD_PTR w(const char16_t* s) { return reinterpret_cast<DWORD_PTR>(s); }
DWORD_PTR a(const char* s) { return reinterpret_cast<DWORD_PTR>(s); }

// Worked cases: in "%1!*d!" the star takes slot 1 (6) as the width and slot 2 (42) as the value,
// giving "    42". %10 is one two-digit insert, not %1 followed by 0. %0 ends the output with no
// line break. %%, %., %! and %t are escapes.
TEST(FormatMessage, InsertForms) {
    struct Case {
        const char16_t* text;
        std::initializer_list<DWORD_PTR> args;
        const char16_t* expected;
    } cases[] = {
        {u"%1 and %2", {w(u"a"), w(u"b")}, u"a and b"},
        {u"%2 before %1", {w(u"a"), w(u"b")}, u"b before a"},
        {u"%1!s! %1", {w(u"again")}, u"again again"},
        {u"[%1!5s!] [%1!-5s!]", {w(u"ab")}, u"[   ab] [ab   ]"},
        {u"%1!.2s!", {w(u"abcdef")}, u"ab"},
        {u"%1!d! %2!u! %3!x! %4!X! %5!08X!", {static_cast<DWORD_PTR>(-5), 4000000000u, 255, 255, 0xBEEF},
         u"-5 4000000000 ff FF 0000BEEF"},
        {u"%1!I64d! %2!lu!", {static_cast<DWORD_PTR>(-5000000000LL), 7}, u"-5000000000 7"},
        {u"%1!*d!|", {6, 42}, u"    42|"},
        {u"%1!*.*s!|", {6, 2, w(u"abcdef")}, u"    ab|"},
        {u"%1!S! %2!hs!", {a("narrow"), a("also")}, u"narrow also"},
        {u"%1!c!%2!c!", {u'o', u'k'}, u"ok"},
        {u"%10 %1", {w(u"1"), w(u"2"), w(u"3"), w(u"4"), w(u"5"), w(u"6"), w(u"7"), w(u"8"), w(u"9"), w(u"ten")},
         u"ten 1"},
        {u"100%% sure%. Really%! %t|", {}, u"100% sure. Really! \t|"},
        {u"line%nnext", {}, u"line\r\nnext"},
        {u"kept%0 dropped", {}, u"kept"},
        {u"no inserts\r\n", {}, u"no inserts\r\n"},
    };
    // The template is narrowed character by character so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(format(c.text, c.args), c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST(FormatMessage, IgnoreInsertsAndWidth) {
    WCHAR buffer[128];
    // The arguments may be null because no insert is expanded, yet %% still becomes one %.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, u"%1 and %2!d! 50%%", 0, 0,
                             buffer, 128, nullptr);
    EXPECT_EQ(std::u16string(buffer, n), u"%1 and %2!d! 50%");

    // Regular line breaks become spaces; hard ones (%n) stay; a width wraps at spaces.
    EXPECT_EQ(format(u"one\r\ntwo%nthree\r\n", {}, FORMAT_MESSAGE_MAX_WIDTH_MASK), u"one two\r\nthree ");
    // A width of 11 in the low flag bits: "alpha beta" is 10 characters, and adding " gamma" would
    // pass 11, so the line breaks at that space.
    EXPECT_EQ(format(u"alpha beta gamma delta", {}, 11), u"alpha beta\r\ngamma delta");
}

TEST(FormatMessage, Buffers) {
    WCHAR small[5];
    // The size counts the terminator: "12345" needs 6 characters and fails in 5; "1234" needs 5
    // and fits, returning 4.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"12345", 0, 0, small, 5, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"1234", 0, 0, small, 5, nullptr), 4u);

    LPWSTR allocated = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of the pointer to
    // fill, and LocalFree returns null on success.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED,
                             0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::u16string(allocated, n), u"Access is denied.\r\n");
    EXPECT_EQ(LocalFree(allocated), nullptr);

    // The narrow call: sizes in bytes, "!s!" narrow.
    char narrow[64];
    // The argument is five bytes, so "[%1]" yields 7 bytes, counted in bytes as the narrow call
    // does.
    const char* arg = "caf\xc3\xa9";
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(arg)};
    n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "[%1]", 0, 0, narrow, 64,
                       reinterpret_cast<va_list*>(args));
    EXPECT_EQ(n, 7u);
    EXPECT_STREQ(narrow, "[caf\xc3\xa9]");
}

// Without FORMAT_MESSAGE_ARGUMENT_ARRAY the inserts are read from a real va_list in order; %1
// defaults to a wide string.
DWORD formatWithVaList(LPWSTR buffer, DWORD size, const char16_t* text, ...) {
    va_list args;
    va_start(args, text);
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, text, 0, 0, buffer, size, &args);
    va_end(args);
    return n;
}

TEST(FormatMessage, VaListArguments) {
    WCHAR buffer[64];
    // u"first" fills %1 and 17 fills %2!d!, so the output reverses their order.
    DWORD n = formatWithVaList(buffer, 64, u"%2!d!-%1", u"first", 17);
    EXPECT_EQ(std::u16string(buffer, n), u"17-first");
}

TEST(FormatMessage, SystemTable) {
    struct Case {
        DWORD id;
        const char16_t* expected;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
        {ERROR_SERVICE_DOES_NOT_EXIST, u"The specified service does not exist as an installed service.\r\n"},
        {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), u"Access is denied.\r\n"},
        {static_cast<DWORD>(E_FAIL), u"Unspecified error\r\n"},
    };
    WCHAR buffer[256];
    for (const auto& c : cases) {
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.id, 0, buffer,
                                 256, nullptr);
        EXPECT_EQ(std::u16string(buffer, n), c.expected) << c.id;
    }
    // An id missing from the system table fails with ERROR_MR_MID_NOT_FOUND rather than an empty
    // text.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x7FFF1234, 0, buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

}  // namespace
