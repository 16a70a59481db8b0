#include "KitError.h"
#include "Procedure.h"
#include "classLog.h"
#include "wizard_fixture.h"

namespace {

class ProcedureTest : public WizardTest {};

TEST_F(ProcedureTest, FailuresAreLoggedWithTheirLineAndTheNextStatementRuns) {
    int failingLine = 0;
    bool result = runProcedure("modTest", "goesOn", false, [&](Procedure& p, bool& done) {
        failingLine = __LINE__ + 1;
        p.step([] { throw KitError(1001, "Unable to create the registry key"); });
        p.step([&] { done = true; });
    });
    EXPECT_TRUE(result);
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[lines.size() - 3].ends_with(") Entering [modTest]goesOn_0"));
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(
        "   ERROR:(" + std::string(45 - 15, ' ') + "[modTest]goesOn)   Err.Number = 1001 Err.Description = Unable to "
        "create the registry key Line: " + std::to_string(failingLine)))
        << lines[lines.size() - 2];
    EXPECT_NE(lines.back().find(") Exiting  [modTest]goesOn_0 Start: "), std::string::npos);
}

TEST_F(ProcedureTest, TheEleventhFailureEndsTheCallWithoutItsExitLine) {
    int ran = 0;
    int result = runProcedure("modTest", "givesUp", 5, [&](Procedure& p, int&) {
        for (int i = 0; i < 12; ++i)
            p.step([&] {
                ++ran;
                throw std::runtime_error("bad");
            });
    });
    EXPECT_EQ(result, 5);
    EXPECT_EQ(ran, 11);
    g_objLog().log("after", Info, "");
    std::vector<std::string> lines = logLines();
    int lineErrors = 0;
    for (const auto& line : lines)
        if (line.find("Err.Description = bad Line: ") != std::string::npos) ++lineErrors;
    EXPECT_EQ(lineErrors, 10);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[lines.size() - 3].ends_with(")   Err.Number = 5 Err.Description = bad")) << lines[lines.size() - 3];
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(")   Error count exceeded, forcing exit from [modTest]givesUp"));
    // The call's nesting stays: later lines are indented one level deeper.
    EXPECT_TRUE(lines.back().ends_with(")   after")) << lines.back();
    EXPECT_EQ(logText().find("Exiting  [modTest]givesUp"), std::string::npos);
}

}  // namespace
