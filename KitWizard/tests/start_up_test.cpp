#include <algorithm>
#include <fstream>

#include "RegistryAPI.h"
#include "WizardPages.h"
#include "frmWelcome.h"
#include "modMain.h"
#include "wizard_fixture.h"

namespace {

class StartUpTest : public WizardTest {
protected:
    StartUpTest() {
        ensureApplication();
        std::filesystem::create_directories(root_.driveC() / "Srv");
        RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, "Software\\Keldrin\\Ferrolith\\1.0");
        RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, "Software\\Keldrin\\Ferrolith\\1.0", "Root Path",
                                 RegistryAPI::kText, std::string("C:\\Srv\\"));
    }
    // Main of a new run; the exit code when it ended the program.
    std::optional<int> runMain() {
        newRun();
        unloadPages();
        try {
            modMain::Main();
        } catch (const ProgramEnded& ended) {
            return ended.exitCode;
        }
        return std::nullopt;
    }
    void newInstance() {
        if (modMain::g_hSingleInstance) CloseHandle(modMain::g_hSingleInstance);
        modMain::g_hSingleInstance = nullptr;
    }
};

TEST_F(StartUpTest, ServersOlderThanTheMinimumAreRefusedWithTheirTexts) {
    const std::string tooOld = "Minimum Quenta version required is 3.1(5).  Detected Quenta version is ";
    const std::string mustRun = "You must run this on a Quenta Server with version 3.1(5) or greater.";
    struct Case {
        std::optional<uint32_t> versionNumber, buildNumber;
        std::string text, title;  // empty: the welcome page is shown
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, std::nullopt, "Quenta Version not detected.  " + mustRun, "Not a Quenta Server"},
             {0x00030001, 0x00040063, tooOld + "3.1(4.99)\r\n" + mustRun, "Invalid Quenta Version"},
             {0x00020009, 0x00090009, tooOld + "2.9(9.9)\r\n" + mustRun, "Invalid Quenta Version"},
             {0x00030001, 0x00050000, "", ""},
             {0x000A0000, std::nullopt, "", ""},
         }) {
        SCOPED_TRACE(c.title + " " + std::to_string(c.versionNumber.value_or(0)));
        newInstance();
        boxes_.shown.clear();
        setServerVersion(c.versionNumber.value_or(0), c.buildNumber.value_or(0));
        std::optional<int> ended = runMain();
        if (c.text.empty()) {
            EXPECT_FALSE(ended);
            EXPECT_TRUE(boxes_.shown.empty());
            ASSERT_TRUE(welcomePageLoaded());
            EXPECT_TRUE(welcomePage().isVisible());
            EXPECT_EQ(welcomePage().frameSize(), QSize(501, 384));  // 7515 x 5760 twips, frame included
            continue;
        }
        EXPECT_EQ(ended, 1);
        EXPECT_FALSE(welcomePageLoaded());
        ASSERT_EQ(boxes_.shown.size(), 1u);
        EXPECT_EQ(boxes_.shown[0].text, c.text);
        EXPECT_EQ(boxes_.shown[0].title, c.title);
        EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::Critical);
        // Nothing was touched: the bin folder was not made.
        EXPECT_FALSE(std::filesystem::exists(root_.driveC() / "Srv" / "Utilities"));
    }
}

TEST_F(StartUpTest, ASecondWizardIsRefused) {
    setServerVersion(0x00040000, 0);
    ASSERT_FALSE(runMain());
    HANDLE first = modMain::g_hSingleInstance;
    EXPECT_EQ(runMain(), 1);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, "The Tolvex Quenta Orvik Kit Wizard is alread running.");
    EXPECT_EQ(boxes_.shown[0].title, "Orvik Kit Wizard");
    EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::Information);
    CloseHandle(first);
}

TEST_F(StartUpTest, PathsAreSetAndTheBinFolderIsMadeLevelByLevel) {
    setServerVersion(0x00040000, 0);
    ASSERT_FALSE(runMain());
    EXPECT_EQ(modMain::g_strOrvikBinPath, "C:\\Srv\\Utilities\\OrvikKit\\Bin");
    EXPECT_EQ(modMain::g_strOrvikDistPath, std::string(kProgramFolder) + "\\Distributables");
    EXPECT_EQ(modMain::g_strFormattedQuentaVersion, "004.000.000.000");
    EXPECT_TRUE(std::filesystem::is_directory(root_.driveC() / "Srv" / "Utilities" / "OrvikKit" / "Bin"));
    const std::string log = logText();
    EXPECT_NE(log.find(")   Quenta Version = 004.000.000.000"), std::string::npos) << log;
    EXPECT_NE(log.find(")   OrvikBinPath  = C:\\Srv\\Utilities\\OrvikKit\\Bin"), std::string::npos);
    EXPECT_TRUE(modMain::makeOrvikBinDirectory("C:\\Srv\\Utilities\\OrvikKit\\Bin"));
    EXPECT_NE(logText().find("C:\\Srv\\Utilities\\OrvikKit\\Bin exists.  No need to create it."), std::string::npos);
}

TEST_F(StartUpTest, ABinFolderLevelThatCannotBeMadeIsLoggedWithItsError) {
    std::ofstream(root_.driveC() / "Srv" / "Utilities") << "a file in the folder's place";
    EXPECT_FALSE(modMain::makeOrvikBinDirectory("C:\\Srv\\Utilities\\OrvikKit\\Bin"));
    const std::string procedure = "[modMain]makeOrvikBinDirectory";
    const std::string label = "   ERROR:(" + std::string(45 - procedure.size(), ' ') + procedure + ")   ";
    std::vector<std::string> errors;
    for (const std::string& line : logLines())
        if (line.find("   ERROR:(") != std::string::npos) errors.push_back(line.substr(line.find("   ERROR:(")));
    ASSERT_EQ(errors.size(), 4u) << logText();
    EXPECT_TRUE(errors[0].starts_with(label + "Err.Number = 58 Err.Description = File already exists: "
                                              "C:\\Srv\\Utilities Line: "))
        << errors[0];
    for (const char* level : {"C:\\Srv\\Utilities\\OrvikKit", "C:\\Srv\\Utilities\\OrvikKit\\Bin"})
        EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                               [&](const std::string& line) {
                                   return line.starts_with(label + "Err.Number = 76 Err.Description = Path not found: " +
                                                           level + " Line: ");
                               }),
                  errors.end())
            << level;
    EXPECT_EQ(errors[3], label + "Failed to create the destination directory: C:\\Srv\\Utilities\\OrvikKit\\Bin");
}

TEST_F(StartUpTest, SilentRunsShowNoPage) {
    setServerVersion(0x00040000, 0);
    const std::string label = std::string(45 - 13, ' ') + "[modMain]Main)   ";
    struct Case {
        const char* arguments;
        std::optional<int> exitCode;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        // On a machine without the kit or an SNMP service every removal runs; the SNMP service does not start, a
        // problem the exit code tells.
        {"/silentuninstall", 1, {"   ERROR:(" + label + "Performing silent uninstall.", "Removing SysAppl SNMP Extension Agent..."}},
        {"-SilentUninstall", 1, {"Performing silent uninstall.", "Removing NBR SNMP Extension Agent..."}},
        {"/SILENTUNINSTALL /foo", 1,
         {"Performing silent uninstall.", "SNMP Service did not start.",
          "The uninstallation reported problems.  Check for errors above this line."}},
        // Without a distribution the data service cannot be configured: the configuration fails.
        {"-silentconfigure", 1,
         {"    Info:(" + label + "Performing silent configuration.", "Configuring Orvik Data Service...",
          " Warning:(" + label + "Call to performConfiguration failed.  Check for errors above this line."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        newInstance();
        setArguments(c.arguments);
        EXPECT_EQ(runMain(), c.exitCode);
        EXPECT_FALSE(welcomePageLoaded());
        EXPECT_TRUE(boxes_.shown.empty());
        const std::string log = logText();
        for (const std::string& text : c.logged) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    }
}

TEST_F(StartUpTest, WithoutADisplayEveryBoxAnswersItselfInTheLog) {
    seams().messageBox = wizardMessageBox();
    struct Case {
        MsgButtons buttons;
        MsgAnswer answer;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{{MsgButtons::OK, MsgAnswer::OK, "OK"},
                                           {MsgButtons::OKCancel, MsgAnswer::Cancel, "Cancel"},
                                           {MsgButtons::YesNo, MsgAnswer::No, "No"},
                                           {MsgButtons::YesNoCancel, MsgAnswer::Cancel, "Cancel"}}) {
        SCOPED_TRACE(c.said);
        EXPECT_EQ(seams().messageBox->show("Stop it?", c.buttons, MsgIcon::Exclamation, "Title"), c.answer);
        EXPECT_TRUE(logLines().back().ends_with(" Warning:(" + std::string(45 - 17, ' ') +
                                                "[Seams]messageBox) Unattended, answered " + c.said + ": Title: Stop it?"))
            << logLines().back();
    }
    // Not only in a silent run: a wizard started without a display ends at the version gate by itself.
    EXPECT_EQ(runMain(), 1);
    EXPECT_NE(logText().find("Unattended, answered OK: Not a Quenta Server: Quenta Version not detected."),
              std::string::npos);
}

TEST_F(StartUpTest, TheWordDebugAnywhereCopiesTheLogToStandardError) {
    setServerVersion(0x00040000, 0);
    setArguments("/nodebugging");
    testing::internal::CaptureStderr();
    ASSERT_FALSE(runMain());
    const std::string copy = testing::internal::GetCapturedStderr();
    EXPECT_NE(copy.find("KitWizard:([modMain]Main) Entering [modMain]Main_0"), std::string::npos) << copy;
}

TEST_F(StartUpTest, ASwitchGivenTwiceEndsBeforeTheVersionGate) {
    setArguments("-debug -Debug");
    testing::internal::CaptureStderr();
    EXPECT_EQ(runMain(), 2);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].title, "Command Line Argument Error");
}

}  // namespace
