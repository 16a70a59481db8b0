#include "KitError.h"
#include "mdlUtilities.h"
#include "wizard_fixture.h"
#include "win/files.h"
#include "win/text.h"

namespace {

class ExecuteAppTest : public WizardTest {
protected:
    std::string probe = win::toUtf8(win::windowsPath(ARGS_PROBE));
};

TEST_F(ExecuteAppTest, ArgumentsReachTheProgramAsGivenAndItsOutputAndExitCodeComeBack) {
    CapturedRun run = mdlUtilities::ExecuteApp(
        {probe, "two words", "say \"hi\"", "C:\\a folder\\", "", "-service", "a;b | c & $(d)"});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.output, "[two words][say \"hi\"][C:\\a folder\\][][-service][a;b | c & $(d)]done");
    EXPECT_EQ(run.exitCode, 7u);
    const std::string log = logText();
    EXPECT_NE(log.find("Executing command line: "), std::string::npos);
    EXPECT_NE(log.find("   ERROR:(" + std::string(45 - 24, ' ') + "[mdlUtilities]ExecuteApp)   Exit code: 7"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Exiting  [mdlUtilities]ExecuteApp_0"), std::string::npos);
}

TEST_F(ExecuteAppTest, AProgramThatCannotStartGivesNoOutputAndNoExitLine) {
    CapturedRun run = mdlUtilities::ExecuteApp({"C:\\Nowhere\\missing.exe", "x"});
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.output, "");
    const std::string log = logText();
    EXPECT_NE(log.find("CreateProcess failed. Error: " + std::to_string(run.error)), std::string::npos) << log;
    EXPECT_NE(run.error, 0u);
    EXPECT_EQ(log.find("Exiting  [mdlUtilities]ExecuteApp"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ExecuteAppTest, AProgramOpenedInItsOwnWindowIsNotWaitedForAndAMissingOneRaises) {
    EXPECT_NO_THROW(mdlUtilities::openFile({probe, "C:\\Program Files\\Orvik Kit Wizard\\LOGS\\run.LOG"}));
    try {
        mdlUtilities::openFile({"C:\\Nowhere\\notepad.exe", "x.LOG"});
        FAIL() << "no error";
    } catch (const KitError& e) {
        EXPECT_EQ(e.number(), 53);
    }
}

}  // namespace
