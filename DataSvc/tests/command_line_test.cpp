// The switch rules: after the program's path, a switch counts only as the last word of the line.
#include <gtest/gtest.h>

#include "CommandLine.h"
#include "win/text.h"

namespace {

using datasvc::Switch;

TEST(CommandLine, SwitchTable) {
    struct Case {
        const char16_t* line;
        Switch expected;
    } cases[] = {
        {u"x\\DataSvc.exe -RegServer", Switch::regServer},
        {u"\"C:\\Orvik-Kit\\DataSvc.exe\" -service", Switch::service},
        {u"\"C:\\Orvik-Kit\\DataSvc.exe\" /service", Switch::service},
        {u"x -SERVICE", Switch::service},
        {u"x /Service", Switch::service},
        {u"x -UnregServer", Switch::unregServer},
        {u"x /unregserver", Switch::unregServer},
        {u"x /REGSERVER", Switch::regServer},
        {u"x -service extra", Switch::none},
        {u"x -Embedding", Switch::none},
        {u"x", Switch::none},
        {u"x -", Switch::none},
        {u"x -Service ", Switch::none},
        {u"x -Embedding -RegServer", Switch::regServer},
        {u"x -RegServer -Embedding", Switch::none},
        {u"x --Service", Switch::service},
        // A program path whose last folder is named like a switch is not a switch.
        {u"/opt/kit/-Service", Switch::none},
        {u"C:\\kit\\-RegServer\\DataSvc.exe", Switch::none},
        {u"\"C:\\Program Files\\Kit /Service\\DataSvc.exe\"", Switch::none},
    };
    for (const auto& c : cases) EXPECT_EQ(datasvc::parseSwitch(c.line), c.expected) << win::toUtf8(c.line);
}

TEST(CommandLine, FindOneOfGivesThePositionAfterTheCharacter) {
    EXPECT_EQ(datasvc::FindOneOf(u"ab-c", u"-/"), 3u);
    EXPECT_EQ(datasvc::FindOneOf(u"/x", u"-/"), 1u);
    EXPECT_EQ(datasvc::FindOneOf(u"abc", u"-/"), std::u16string_view::npos);
}

}  // namespace
