#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "window_fixture.h"

namespace {

constexpr char kQuestion[] = "The SNMP Service will need to be restarted for the changes to take effect.\r\n\r\nRestart now?";
constexpr char kStopFailed[] = "Could not stop the SNMP service properly.  New settings cannot be applied!";
constexpr char kSaveFailed[] = "Could not save settings.  New settings cannot be applied!";
constexpr char kApplied[] = "New settings applied and active";
constexpr char kStartFailed[] = "Could not start SNMP service!  Please start it manually.";
constexpr char kUnsaved[] = "There are unsaved changes, save now?";

// Records the calls and what the machine looked like when the service was stopped.
class FakeSnmpService : public modCallExternalApp::ISnmpService {
public:
    bool stop() override {
        calls.push_back("stop");
        busyAtStop = QGuiApplication::overrideCursor() != nullptr;
        return stops;
    }
    bool start() override {
        calls.push_back("start");
        return starts;
    }
    bool stops = true;
    bool starts = true;
    bool busyAtStop = false;
    std::vector<std::string> calls;
};

class SettingsWindow : public SettingsWindowTest {
protected:
    // The stored times, PdhWaitTime given.
    static void storeTimes(int32_t pdhWaitTime) {
        setLong(modMain::kSettingsKey, "PdhWaitTime", pdhWaitTime);
        setLong(modMain::kSettingsKey, "ProcessRefreshTime", 60);
        setLong(modMain::kSettingsKey, "RegistryRefreshTime", 300);
    }
};

TEST_F(SettingsWindow, OpensWithTheStoredValuesAndDefaultsForAMissingKey) {
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    EXPECT_EQ(window.windowTitle().toStdString(), "Orvik Advanced Settings");
    EXPECT_EQ(window.txtPdhWaitTime->text().toStdString(), "1000");
    EXPECT_EQ(window.txtProcessRefreshTime->text().toStdString(), "60");
    EXPECT_EQ(window.txtRegistryRefreshTime->text().toStdString(), "300");
    EXPECT_EQ(window.cbSnmpLogLevel->currentText().toStdString(), "TRACE");
    EXPECT_EQ(window.cbSnmpLogOutput->currentText().toStdString(), "DEBUGGER");
    EXPECT_EQ(window.cbNbrDebugging->currentText().toStdString(), "DISABLED");
    EXPECT_EQ(window.cbDataSvc->currentText().toStdString(), "INFO");
    EXPECT_EQ(window.cbMsgAgent->currentText().toStdString(), "INFO");
    EXPECT_EQ(readLong(modMain::kSettingsKey, "PdhWaitTime"), 1000);
    EXPECT_TRUE(window.labelWarning->text().startsWith("This utility is for setting advanced settings"));
    EXPECT_FALSE(window.btnApply->isEnabled());

    // Nothing pending: Exit ends without a question.
    window.btnExit->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(messageBox_.shown.empty());
}

// Every control stands where its place in twips puts it (15 to a pixel; a control in a frame placed by its
// place on the window), and every label's text shows whole there, in a smaller font where the window's
// font would cut it off.
TEST_F(SettingsWindow, ControlsStandInTheirPlacesAndTheirTextsShowWhole) {
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    auto onWindow = [&](const QWidget* control) {
        return QRect(control->mapTo(&window, QPoint(0, 0)), control->size());
    };
    auto place = [](int left, int top, int width, int height) {
        return QRect((left + 7) / 15, (top + 7) / 15, (width + 7) / 15, (height + 7) / 15);
    };
    struct Row {
        const QWidget* control;
        QRect place;
    } rows[] = {
        {window.labelWarning, place(120, 120, 6255, 735)},
        {window.gDiagnostics, place(120, 960, 3135, 1935)},
        {window.cbDataSvc, place(240, 1560, 1335, 315)},
        {window.cbMsgAgent, place(1800, 1560, 1335, 315)},
        {window.cbSnmpLogLevel, place(240, 2280, 1335, 315)},
        {window.cbSnmpLogOutput, place(1800, 2280, 1335, 315)},
        {window.findChild<QLabel*>("MsgAgent"), place(1800, 1320, 1335, 240)},
        {window.findChild<QLabel*>("SNMPLogOutput"), place(1800, 2040, 1335, 240)},
        {window.fSettings, place(3360, 960, 3015, 1935)},
        {window.txtRegistryRefreshTime, place(5400, 2040, 855, 285)},
        {window.cbNbrDebugging, place(4920, 2400, 1335, 315)},
        {window.findChild<QLabel*>("Label1"), place(3480, 2400, 4920 - 3480, 315)},
        {window.btnExit, place(5400, 3000, 1000, 375)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(onWindow(row.control), row.place) << row.control->objectName().toStdString();
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_FALSE(label->text().contains(QChar(0x2026))) << "not cut off";
        if (label->wordWrap())
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
        else
            EXPECT_LE(label->sizeHint().width(), label->width());
    }
}

TEST_F(SettingsWindow, OpensWithStoredValues) {
    setLong(modMain::kSettingsKey, "PdhWaitTime", 250);
    setLong(modMain::kSettingsKey, "SnmpLogLevel", 5);
    setLong(modMain::kSettingsKey, "SnmpLogOutput", 2);
    setLong(modMain::kDriverParametersKey, "DebugLevel", 31);
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    EXPECT_EQ(window.txtPdhWaitTime->text().toStdString(), "250");
    EXPECT_EQ(window.txtProcessRefreshTime->text().toStdString(), "");  // no default once the key exists
    EXPECT_EQ(window.cbSnmpLogLevel->currentText().toStdString(), "VERBOSE");
    EXPECT_EQ(window.cbSnmpLogOutput->currentText().toStdString(), "LOGFILE");
    EXPECT_EQ(window.cbNbrDebugging->currentText().toStdString(), "ENABLED");
    EXPECT_FALSE(window.btnApply->isEnabled());
}

TEST_F(SettingsWindow, AConfigurationFileFoundNowhereIsNamedInAMessage) {
    std::filesystem::remove(dataSvcFolder() / "MsgAgent.cfg");
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    ASSERT_EQ(messageBox_.shown.size(), 1u);
    EXPECT_EQ(messageBox_.shown[0].rfind("Cannot locate either: \r\nC:\\Program Files\\Orvik\\DataSvc\\MsgAgent.cfg\r\n", 0),
              0u)
        << messageBox_.shown[0];
    EXPECT_EQ(messageBox_.titles[0], "KitSettings");
    EXPECT_EQ(window.cbMsgAgent->currentIndex(), -1);
    EXPECT_EQ(window.cbDataSvc->currentText().toStdString(), "INFO");
}

TEST_F(SettingsWindow, TimeBoxesTakeDigitsAndCapitalSOnly) {
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    QGuiApplication::clipboard()->setText("77");
    struct Row {
        const char* keys;
        bool pasteToo;
        const char* text;
    } rows[] = {{"12a", false, "12"}, {"1S", false, "1S"}, {"-3.5 s", false, "35"}, {"4", true, "4"}};
    for (const Row& row : rows) {
        QLineEdit* box = window.txtRegistryRefreshTime;
        box->clear();
        box->setFocus();
        QTest::keyClicks(box, row.keys);
        if (row.pasteToo) QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(box->text().toStdString(), row.text) << row.keys;
    }
    QTest::keyClick(window.txtRegistryRefreshTime, Qt::Key_Backspace);
    EXPECT_EQ(window.txtRegistryRefreshTime->text().toStdString(), "");
    EXPECT_TRUE(window.btnApply->isEnabled());
}

// Tab and Shift+Tab move the focus on from the time boxes and the lists, and change nothing.
TEST_F(SettingsWindow, TabMovesTheFocusAndChangesNothing) {
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    struct Row {
        QWidget* from;
        bool back;
        QWidget* to;
    } rows[] = {
        {window.txtPdhWaitTime, false, window.txtProcessRefreshTime},
        {window.txtRegistryRefreshTime, true, window.txtProcessRefreshTime},
        {window.cbSnmpLogOutput, false, window.txtPdhWaitTime},
        {window.cbMsgAgent, true, window.cbDataSvc},
    };
    for (const Row& row : rows) {
        row.from->setFocus();
        QTest::keyClick(row.from, row.back ? Qt::Key_Backtab : Qt::Key_Tab, row.back ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_TRUE(row.to->hasFocus()) << row.from->objectName().toStdString();
    }
    EXPECT_EQ(window.txtPdhWaitTime->text().toStdString(), "1000");
    EXPECT_FALSE(window.btnApply->isEnabled());
    window.btnExit->click();
    EXPECT_TRUE(messageBox_.shown.empty());
}

TEST_F(SettingsWindow, AChosenItemOrAKeyOnAListEnablesApply) {
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    window.cbNbrDebugging->setCurrentText("ENABLED");
    EXPECT_TRUE(window.btnApply->isEnabled());

    frmMain& again = open(snmp);
    ASSERT_FALSE(again.btnApply->isEnabled());
    QTest::keyClick(again.cbSnmpLogOutput, Qt::Key_X);  // no item starts with it: the choice stays
    EXPECT_EQ(again.cbSnmpLogOutput->currentText().toStdString(), "DEBUGGER");
    EXPECT_TRUE(again.btnApply->isEnabled());
}

TEST_F(SettingsWindow, ApplyStopsSavesAndStarts) {
    struct Row {
        const char* name;
        MsgAnswer answer;
        bool stops, saves, starts;
        std::vector<std::string> messages;
        std::vector<std::string> calls;
        bool applyEnabled;
        int32_t pdhWaitTime;  // stored afterwards
    } rows[] = {
        {"answered No", MsgAnswer::No, true, true, true, {kQuestion}, {}, true, 1000},
        {"stop fails", MsgAnswer::Yes, false, true, true, {kQuestion, kStopFailed}, {"stop"}, true, 1000},
        {"save fails", MsgAnswer::Yes, true, false, true, {kQuestion, kSaveFailed}, {"stop", "start"}, true, 500},
        {"save and start fail", MsgAnswer::Yes, true, false, false, {kQuestion, kSaveFailed, kStartFailed}, {"stop", "start"}, true, 500},
        {"start fails", MsgAnswer::Yes, true, true, false, {kQuestion, kStartFailed}, {"stop", "start"}, false, 500},
        {"all succeed", MsgAnswer::Yes, true, true, true, {kQuestion, kApplied}, {"stop", "start"}, false, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        storeTimes(1000);
        FakeSnmpService snmp;
        snmp.stops = row.stops;
        snmp.starts = row.starts;
        frmMain& window = open(snmp);
        window.txtPdhWaitTime->setText("500");
        window.cbMsgAgent->setCurrentText("WARN");
        if (!row.saves) std::filesystem::remove(dataSvcFolder() / "MsgAgent.cfg");
        messageBox_ = {};
        messageBox_.answers = {row.answer};

        window.btnApply->click();
        EXPECT_EQ(messageBox_.shown, row.messages);
        EXPECT_EQ(messageBox_.titles, std::vector<std::string>(row.messages.size(), "KitSettings"));
        EXPECT_EQ(snmp.calls, row.calls);
        EXPECT_EQ(snmp.busyAtStop, !row.calls.empty());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(window.btnApply->isEnabled(), row.applyEnabled);
        EXPECT_EQ(readLong(modMain::kSettingsKey, "PdhWaitTime"), row.pdhWaitTime);
        if (row.saves) {
            const char* level = row.pdhWaitTime == 500 ? "=WARN, R" : "=INFO, R";
            EXPECT_NE(readFile(dataSvcFolder() / "MsgAgent.cfg").find(level), std::string::npos);
        }
        std::ofstream(dataSvcFolder() / "MsgAgent.cfg") << "log4j.rootCategory=INFO, R\r\n";
    }
}

TEST_F(SettingsWindow, AnInputThatCannotBeSavedIsShownBeforeTheServiceIsTouched) {
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    window.txtProcessRefreshTime->setText("12S");
    window.btnApply->click();
    ASSERT_EQ(messageBox_.shown.size(), 1u);
    EXPECT_EQ(messageBox_.shown[0], "ProcessRefreshTime must be a whole number from 0 to 32767; \"12S\" cannot be saved.");
    EXPECT_TRUE(snmp.calls.empty());
    EXPECT_EQ(readLong(modMain::kSettingsKey, "ProcessRefreshTime"), 60);
    EXPECT_TRUE(window.btnApply->isEnabled());
}

// Without DataSvc the registry values are saved all the same; a level chosen for a configuration file cannot
// be, and then no success is told.
TEST_F(SettingsWindow, WithoutDataSvcTheRegistryIsSavedAndAChosenLevelIsReported) {
    struct Row {
        const char* name;
        const char* dataSvcLevel;  // chosen in the window; "" leaves the list as it was
        std::vector<std::string> messages;
        bool applyEnabled;
    } rows[] = {
        {"a time changed", "", {kQuestion, kApplied}, false},
        {"a level chosen", "WARN", {kQuestion, kSaveFailed}, true},
    };
    setText(modMain::kDataSvcKey, "ImagePath", "");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        storeTimes(1000);
        FakeSnmpService snmp;
        frmMain& window = open(snmp);
        EXPECT_EQ(window.cbDataSvc->currentIndex(), -1);
        window.txtPdhWaitTime->setText("500");
        if (*row.dataSvcLevel) window.cbDataSvc->setCurrentText(row.dataSvcLevel);
        messageBox_ = {};
        messageBox_.answers = {MsgAnswer::Yes};
        window.btnApply->click();
        EXPECT_EQ(messageBox_.shown, row.messages);
        EXPECT_EQ(snmp.calls, (std::vector<std::string>{"stop", "start"}));
        EXPECT_EQ(readLong(modMain::kSettingsKey, "PdhWaitTime"), 500);
        EXPECT_EQ(window.btnApply->isEnabled(), row.applyEnabled);
    }
}

// Only the file whose level was changed is written: the other keeps every byte, its own SnmpTrace level too.
TEST_F(SettingsWindow, AFileWhoseLevelWasNotChangedIsNotWritten) {
    const std::string msgAgentCfg = "log4j.rootCategory=INFO, R\nlog4j.logger.SnmpTrace=ERROR, R\n";
    std::ofstream(dataSvcFolder() / "MsgAgent.cfg") << msgAgentCfg;
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    window.cbDataSvc->setCurrentText("WARN");
    messageBox_.answers = {MsgAnswer::Yes};
    window.btnApply->click();
    EXPECT_EQ(messageBox_.shown, (std::vector<std::string>{kQuestion, kApplied}));
    EXPECT_EQ(readFile(dataSvcFolder() / "DataSvc.cfg"),
              "log4j.rootCategory=WARN, R\r\nlog4j.logger.SnmpTrace=WARN, R\r\n");
    EXPECT_EQ(readFile(dataSvcFolder() / "MsgAgent.cfg"), msgAgentCfg);
}

// A registry key that cannot be created ends the program after a message with the error's text.
TEST_F(SettingsWindow, AKeyThatCannotBeCreatedIsReportedAndTheWindowIsNotLoaded) {
    testsupport::ScopedMachineRoot unusable;
    std::filesystem::create_directory(unusable.path() / "registry.db");  // a store that cannot be opened
    FakeSnmpService snmp;
    frmMain& window = open(snmp);
    EXPECT_FALSE(window.loaded());
    EXPECT_EQ(messageBox_.shown, (std::vector<std::string>{"Unable to create the registry key"}));
    EXPECT_EQ(messageBox_.titles, (std::vector<std::string>{"KitSettings"}));
}

TEST_F(SettingsWindow, ExitWithPendingChanges) {
    struct Row {
        const char* name;
        std::deque<MsgAnswer> answers;
        std::vector<std::string> messages;
        bool closed;
        int32_t pdhWaitTime;
    } rows[] = {
        {"Cancel stays open", {MsgAnswer::Cancel}, {kUnsaved}, false, 1000},
        {"No ends unsaved", {MsgAnswer::No}, {kUnsaved}, true, 1000},
        {"Yes then No to the restart ends unsaved", {MsgAnswer::Yes, MsgAnswer::No}, {kUnsaved, kQuestion}, true, 1000},
        {"Yes then Yes applies and ends", {MsgAnswer::Yes, MsgAnswer::Yes}, {kUnsaved, kQuestion, kApplied}, true, 42},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        storeTimes(1000);
        FakeSnmpService snmp;
        frmMain& window = open(snmp);
        window.txtPdhWaitTime->setText("42");
        messageBox_ = {};
        messageBox_.answers = row.answers;
        window.btnExit->click();
        EXPECT_EQ(messageBox_.shown, row.messages);
        EXPECT_EQ(window.isVisible(), !row.closed);
        EXPECT_EQ(readLong(modMain::kSettingsKey, "PdhWaitTime"), row.pdhWaitTime);
    }
}

TEST_F(SettingsWindow, GatheringOpensTheNewFolderAndReportsWhatWasNotCopied) {
    std::filesystem::create_directories(dataSvcFolder() / "Logs");
    std::ofstream(dataSvcFolder() / "Logs" / "DataSvc.log") << "started\n";
    FakeSnmpService snmp;
    frmMain& window = open(snmp);

    window.btnGatherLogFiles->click();
    ASSERT_EQ(launcher_.started.size(), 1u);
    ASSERT_EQ(launcher_.started[0].size(), 2u);
    EXPECT_EQ(launcher_.started[0][0], "Z:\\usr\\bin\\xdg-open");
    std::filesystem::path folder = launcher_.started[0][1];
    EXPECT_EQ(readFile(folder / "DataSvc.log"), "started\n");
    EXPECT_TRUE(messageBox_.shown.empty());
    EXPECT_TRUE(window.btnGatherLogFiles->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // No file manager to start, and a log that is a link: the message names the folder and the link.
    std::filesystem::create_symlink("/etc/hostname", dataSvcFolder() / "Logs" / "MsgAgent.log");
    launcher_.starts = false;
    window.btnGatherLogFiles->click();
    ASSERT_EQ(messageBox_.shown.size(), 1u);
    std::string folder2 = launcher_.started[1][1];
    EXPECT_EQ(messageBox_.shown[0], "The log files were gathered in " + folder2 +
                                        "\r\n\r\nThese files could not be copied:\r\n" +
                                        (dataSvcFolder() / "Logs" / "MsgAgent.log").string() +
                                        ": a symbolic link, not followed");
}

}  // namespace
