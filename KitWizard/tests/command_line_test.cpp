#include "mdlUtilities.h"
#include "wizard_fixture.h"

namespace {

using mdlUtilities::SwitchTable;

class CommandLineTest : public WizardTest {};

TEST_F(CommandLineTest, SwitchTable) {
    struct Case {
        std::string arguments;
        SwitchTable switches;
    };
    for (const Case& c : std::vector<Case>{
             {"/silentuninstall", {{"silentuninstall", ""}}},
             {"-SilentUninstall -debug", {{"silentuninstall", ""}, {"debug", ""}}},
             {"/lang ENU", {{"lang", "ENU"}}},
             {"/a x y", {{"a", "x"}}},
             {"/a  x", {{"a", ""}}},
             {"/a \"two words\"", {{"a", "two words"}}},
             {"/a \"x-y\"", {{"a", "x"}, {"y", ""}}},
             {"/a/b", {{"a", ""}, {"b", ""}}},
             {"words first /a", {{"a", ""}}},
             {"", {}},
         }) {
        SCOPED_TRACE(c.arguments);
        auto parsed = mdlUtilities::parseSwitches(c.arguments);
        EXPECT_EQ(parsed.switches, c.switches);
        EXPECT_FALSE(parsed.duplicate);
    }
}

TEST_F(CommandLineTest, ASwitchGivenTwiceEndsTheProgramWithItsBox) {
    for (std::string arguments : {"/debug /DEBUG", "-debug /DEBUG", "/x -y /Debug -dEBUG"}) {
        SCOPED_TRACE(arguments);
        boxes_.shown.clear();
        setArguments(arguments);
        try {
            mdlUtilities::GetCommandLine();
            FAIL() << "the program went on";
        } catch (const ProgramEnded& ended) {
            EXPECT_NE(ended.exitCode, 0);
        }
        ASSERT_EQ(boxes_.shown.size(), 1u);
        const std::string typed = arguments.substr(arguments.find_last_of("/-") + 1);
        EXPECT_EQ(boxes_.shown[0].text, "The command line arguments specified are invalid.\r\n"
                                        "You can not specify argument: " + typed + " twice.\r\n"
                                        "Please remove the duplicate arguments and try again.");
        EXPECT_EQ(boxes_.shown[0].title, "Command Line Argument Error");
        EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::Critical);
        EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::OK);
    }
}

TEST_F(CommandLineTest, TheProgramsArgumentsAreRead) {
    setArguments("-SilentUninstall /lang \"ENU\"");
    EXPECT_EQ(mdlUtilities::GetCommandLine(), (SwitchTable{{"silentuninstall", ""}, {"lang", "ENU"}}));
}

}  // namespace
