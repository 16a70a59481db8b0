/*
 * Tests environment expansion and lookup: machine names such as SystemRoot resolve to fixed
 * Windows values ahead of the process environment, names match regardless of case, and the W and A
 * calls report sizes the Windows way, with and without the terminator.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "win/files.h"
#include "win/process.h"
#include "win/text.h"

TEST(Environment, ExpandsMachineNamesThenProcessNamesAndKeepsUnknownOnes) {
    setenv("ORVIK_EXPAND_TEST", "value", 1);
    // TEMP is set on the host to /tmp, yet %TEMP% must still give C:\TEMP, so the machine names
    // win.
    setenv("TEMP", "/tmp", 1);
    WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD computerLength = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(computer, &computerLength));

    struct Case {
        std::u16string text;
        std::u16string expected;
    } cases[] = {
        {u"%SystemRoot%\\system32", u"C:\\WINDOWS\\system32"},
        {u"%WINDIR% %systemdrive%", u"C:\\WINDOWS C:"},
        {u"%ProgramFiles%\\Kit", u"C:\\Program Files\\Kit"},
        {u"%TEMP%|%tmp%", u"C:\\TEMP|C:\\TEMP"},
        {u"%ComputerName%", std::u16string(computer, computerLength)},
        {u"[%orvik_expand_test%]", u"[value]"},
        {u"%NO_SUCH_NAME_X%", u"%NO_SUCH_NAME_X%"},
        {u"%NO_SUCH_NAME_X%SystemDrive%", u"%NO_SUCH_NAME_XC:"},
        {u"100% %% and %", u"100% %% and %"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(win::expandEnvironmentStrings(c.text), c.expected) << win::toUtf8(c.text);
    unsetenv("ORVIK_EXPAND_TEST");
}

TEST(Environment, ExpandReportsTheSizeItNeeds) {
    const WCHAR* source = u"%SystemDrive%\\x";  // "C:\x"
    // "C:\x" is 4 characters, so 5 counts the terminator; a null buffer with size 0 asks only for
    // the size.
    EXPECT_EQ(ExpandEnvironmentStringsW(source, nullptr, 0), 5u);
    WCHAR small[4] = {u'#', u'#', u'#', u'#'};
    // A buffer of 4 is one short, so the call still returns 5.
    EXPECT_EQ(ExpandEnvironmentStringsW(source, small, 4), 5u);
    WCHAR exact[5];
    EXPECT_EQ(ExpandEnvironmentStringsW(source, exact, 5), 5u);
    EXPECT_EQ(std::u16string(exact), u"C:\\x");

    char narrow[16];
    // "C:\WINDOWS" is 10 characters; 11 includes the terminator.
    EXPECT_EQ(ExpandEnvironmentStringsA("%windir%", narrow, sizeof narrow), 11u);
    EXPECT_STREQ(narrow, "C:\\WINDOWS");
    EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, exact, 5), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Environment, GetVariableSizesLikeWindows) {
    setenv("ORVIK_GET_TEST", "abc", 1);
    WCHAR buffer[8];
    // Success returns the length without the terminator, and the name matches whatever its case.
    EXPECT_EQ(GetEnvironmentVariableW(u"orvik_get_test", buffer, 8), 3u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // Too small a buffer returns the size it would need, now including the terminator.
    EXPECT_EQ(GetEnvironmentVariableW(u"ORVIK_GET_TEST", buffer, 3), 4u);  // terminator included
    // "C:\WINDOWS" needs 11 with the terminator, more than the 8 offered.
    EXPECT_EQ(GetEnvironmentVariableW(u"SystemRoot", buffer, 8), 11u);
    EXPECT_EQ(GetEnvironmentVariableW(u"ORVIK_NO_SUCH_VARIABLE", buffer, 8), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
    unsetenv("ORVIK_GET_TEST");
}
