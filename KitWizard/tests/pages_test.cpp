#include <cmath>
#include <typeinfo>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "classLog.h"
#include "frmFinish.h"
#include "frmPage1.h"
#include "frmPage2.h"
#include "frmWelcome.h"
#include "pages_fixture.h"

namespace {

const std::string kPrerequisites = "To get the most benefit from the Orvik Kit you must have Microsoft's SNMP Service "
                                   "installed and Tolvex Quenta's Event Monitoring Service.\n\n";

class WizardPagesTest : public PagesTest {
protected:
    frmWelcome& showWelcome() {
        frmWelcome& welcome = welcomePage();
        welcome.setGeometry(100, 80, 501, 384);
        welcome.show();
        return welcome;
    }
    // Shows page 2 and lets its timer run the driver.
    frmPage2& runProgress() {
        frmPage2& progress = page2();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !progress.timerDelayInstall->isActive(); }, 5000));
        return progress;
    }
    static std::string text(QLabel* label) { return label->text().toStdString(); }
};

TEST_F(WizardPagesTest, TheWelcomePageReportsTheServicesAndOnlyAMissingSnmpServiceStopsIt) {
    struct Case {
        bool snmp, ems;
        std::string report;
    };
    const std::string snmpFound = "Microsoft's SNMP Service detected.\n";
    const std::string snmpMissing = "Microsoft's SNMP Service NOT detected.  You must install Microsoft's SNMP Service "
                                    "before proceeding.  Please see the Help for more information.\n\n";
    const std::string emsFound = "Tolvex Quenta's Event Monitoring Service detected.\n";
    const std::string emsMissing = "Tolvex Quenta's Event Monitoring Service NOT detected.  You should install the "
                                   "Event Monitoring Service before proceeding.  Please see the Help for more "
                                   "information.\n\n";
    for (const Case& c : std::vector<Case>{{true, true, snmpFound + emsFound},
                                           {true, false, snmpFound + emsMissing},
                                           {false, true, snmpMissing + emsFound},
                                           {false, false, snmpMissing + emsMissing}}) {
        SCOPED_TRACE(std::string("snmp ") + (c.snmp ? "yes" : "no") + ", ems " + (c.ems ? "yes" : "no"));
        setService("SNMP", c.snmp);
        setService("FlEmsSvc", c.ems);
        unloadPages();
        frmWelcome& welcome = welcomePage();
        EXPECT_EQ(text(welcome.lblDetails), kPrerequisites + c.report);
        EXPECT_EQ(welcome.cmdNext->isEnabled(), c.snmp);
        EXPECT_FALSE(welcome.cmdBack->isEnabled());
    }
}

TEST_F(WizardPagesTest, TheWelcomeTextsAreShownWholeAboveTheUninstallBox) {
    setService("DataSvc", true);
    for (bool servicesPresent : {true, false}) {
        SCOPED_TRACE(servicesPresent ? "services present" : "services missing");
        setService("SNMP", servicesPresent);
        setService("FlEmsSvc", servicesPresent);
        unloadPages();
        frmWelcome& welcome = showWelcome();  // at the smallest size
        for (QLabel* label : {welcome.lblWelcome, welcome.lblBody, welcome.lblDetails}) {
            SCOPED_TRACE(text(label).substr(0, 40));
            EXPECT_LE(label->heightForWidth(label->width()), label->height());
            EXPECT_EQ(label->geometry().right(), welcome.lblWelcome->geometry().right());
        }
        EXPECT_EQ(welcome.lblWelcome->width(), welcome.frameSize().width() - 2820 / 15);
        EXPECT_EQ(welcome.lblBody->width(), welcome.lblWelcome->width());
        EXPECT_LE(welcome.lblWelcome->geometry().bottom(), welcome.lblBody->y());
        EXPECT_LE(welcome.lblBody->geometry().bottom(), welcome.lblDetails->y());
        EXPECT_LT(welcome.lblDetails->geometry().bottom(), welcome.chkUninstall->y());
        EXPECT_TRUE(welcome.chkUninstall->isVisible());
        // The page's own font: the report takes the empty left column before it shrinks.
        EXPECT_EQ(welcome.lblDetails->font().pointSizeF(), welcome.font().pointSizeF());
    }
}

TEST_F(WizardPagesTest, TheUninstallOfferNeedsTheDataService) {
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed);
        setService("DataSvc", installed);
        unloadPages();
        frmWelcome& welcome = showWelcome();
        EXPECT_EQ(welcome.chkUninstall->isVisible(), installed);
        EXPECT_TRUE(logHas(installed ? "DataSvc detected, offering uninstall option."
                                     : "DataSvc not detected, not offering uninstall option."));
    }
}

TEST_F(WizardPagesTest, AConfigurationWalksEveryPageInOneWindowPlace) {
    modMain::g_colConfiguredComponents = {"SysAppl SNMP Extension Agent", "Orvik Data Service",
                                          "Quenta SNMP Extension Agent", "NBR Driver", "NBR SNMP Extension Agent"};
    frmWelcome& welcome = showWelcome();
    welcome.move(120, 90);
    QTest::keyClick(&welcome, Qt::Key_Return);  // Next is the default button
    frmPage1& components = page1();
    ASSERT_TRUE(components.isVisible());
    EXPECT_FALSE(welcome.isVisible());
    EXPECT_EQ(components.geometry(), welcome.geometry());
    EXPECT_EQ(text(components.header.lblTitle), "Select the options you wish to install");
    EXPECT_EQ(text(components.header.lblDescription), "What optional components would you like to install?");
    EXPECT_TRUE(components.chkOptions_Required->isChecked());
    EXPECT_FALSE(components.chkOptions_Required->isEnabled());
    ASSERT_TRUE(components.chkOptions_NBR->isEnabled());
    components.chkOptions_NBR->click();

    components.cmdNext->click();
    frmPage2& progress = page2();
    EXPECT_EQ(text(progress.header.lblTitle), "Configuring Orvik Kit");
    EXPECT_EQ(text(progress.header.lblDescription), "");
    for (QPushButton* button : {progress.cmdBack, progress.cmdNext, progress.cmdCancel})
        EXPECT_FALSE(button->isEnabled());
    runProgress();
    ASSERT_EQ(drivers_.calls.size(), 1u);
    EXPECT_EQ(drivers_.calls[0].driver, "configure");
    EXPECT_EQ(drivers_.calls[0].box, progress.rtbTextStatus);
    EXPECT_FALSE(drivers_.calls[0].nbrOption);
    EXPECT_EQ(progress.rtbTextStatus->toPlainText().toStdString(), "Configuring with NBR off\n");
    EXPECT_FALSE(progress.cmdBack->isEnabled());
    EXPECT_FALSE(progress.cmdCancel->isEnabled());
    EXPECT_TRUE(progress.cmdNext->isEnabled());
    EXPECT_TRUE(progress.cmdNext->isDefault());
    EXPECT_EQ(progress.focusWidget(), progress.cmdNext);
    progress.timerDelayInstall_Timer();  // the driver runs once per process
    EXPECT_EQ(drivers_.calls.size(), 1u);

    QTest::keyClick(&progress, Qt::Key_Return);
    frmFinish& finish = finishPage();
    ASSERT_TRUE(finish.isVisible());
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(finish.geometry(), welcome.geometry());
    EXPECT_EQ(text(finish.lblWelcome), "Completing the Orvik Kit Wizard");
    EXPECT_EQ(text(finish.lblBody), "You have successfully completed the Orvik Kit Wizard.");
    EXPECT_EQ(text(finish.lblFinish), "Configured");
    EXPECT_EQ(text(finish.lblClose), "To close this wizard, click Finish.");
    EXPECT_EQ(finish.cmdFinish->text().toStdString(), "Finish");
    EXPECT_FALSE(finish.cmdBack->isEnabled());
    EXPECT_TRUE(finish.rtbTextResults->isVisible());
    EXPECT_EQ(finish.rtbTextResults->toPlainText().toStdString(),
              "SysAppl SNMP Extension Agent\nOrvik Data Service\nQuenta SNMP Extension Agent\nNBR Driver\n"
              "NBR SNMP Extension Agent\n");
    for (QTextBlock block = finish.rtbTextResults->document()->begin(); block.isValid(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            EXPECT_EQ(fragment.fragment().charFormat().foreground().color(), QColor(0, 0, 255));

    try {
        finish.cmdFinish_Click();
        ADD_FAILURE() << "Finish did not end the program";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, 0);
    }
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(restart_.restarts, 0);
}

TEST_F(WizardPagesTest, TogglingUninstallChangesThePagesShownAfterwards) {
    setService("DataSvc", true);
    frmWelcome& welcome = showWelcome();
    welcome.cmdNext->click();
    frmPage1& components = page1();
    EXPECT_EQ(text(components.header.lblTitle), "Select the options you wish to install");
    components.cmdBack->click();
    ASSERT_TRUE(welcome.isVisible());
    welcome.chkUninstall->click();
    EXPECT_TRUE(g_bUninstall);

    welcome.cmdNext->click();
    EXPECT_EQ(text(components.header.lblTitle), "Components to be uninstalled");
    EXPECT_EQ(text(components.header.lblDescription), "The following components will be uninstalled.");
    EXPECT_FALSE(components.chkOptions_NBR->isEnabled());
    EXPECT_TRUE(components.chkOptions_NBR->isChecked());

    components.cmdBack->click();
    welcome.chkUninstall->click();
    welcome.cmdNext->click();
    EXPECT_EQ(text(components.header.lblTitle), "Select the options you wish to install");
    EXPECT_TRUE(components.chkOptions_NBR->isEnabled());

    components.cmdBack->click();
    welcome.chkUninstall->click();
    welcome.cmdNext->click();
    components.cmdNext->click();
    frmPage2& progress = runProgress();
    EXPECT_EQ(text(progress.header.lblTitle), "Uninstalling Orvik Kit");
    ASSERT_EQ(drivers_.calls.size(), 1u);
    EXPECT_EQ(drivers_.calls[0].driver, "uninstall");
    EXPECT_EQ(drivers_.calls[0].box, progress.rtbTextStatus);

    progress.cmdNext->click();
    frmFinish& finish = finishPage();
    EXPECT_EQ(text(finish.lblWelcome), "Completing the Orvik Kit Uninstall");
    EXPECT_EQ(text(finish.lblBody), "The Orvik Kit has been uninstalled.");
    EXPECT_EQ(text(finish.lblFinish), "");
    EXPECT_FALSE(finish.rtbTextResults->isVisible());
}

TEST_F(WizardPagesTest, AFailedDriverEndsTheWizardWithTheRunLogOpened) {
    struct Case {
        bool uninstall;
        std::string message, title, logLine;
    };
    for (const Case& c : std::vector<Case>{
             {false,
              "There was a critical error that caused the configuration to terminate.  Please check the log file for "
              "information concerning the error.\r\n\r\nYou must correct the problem before rerunning this wizard.",
              "Critical Error, Orvik Configuration Wizard terminating.",
              "Call to performConfiguration failed.  Check for errors above this line."},
             {true,
              "There was an error that caused the uninstallation to fail.  Please check the log file for information "
              "concerning the error.\r\n\r\nIt may be necessary to uninstall the rest of the Orvik by hand.  Please see "
              "the help file for details.",
              "Error, Orvik Configuration Wizard terminating.",
              "Call to performUninstallation failed.  Check for errors above this line."}}) {
        SCOPED_TRACE(c.title);
        unloadPages();
        boxes_.shown.clear();
        launcher_.started.clear();
        drivers_.succeed = false;
        g_bUninstall = c.uninstall;
        frmPage2& progress = page2();
        progress.timerDelayInstall->stop();
        try {
            progress.timerDelayInstall_Timer();
            ADD_FAILURE() << "the program did not end";
        } catch (const ProgramEnded& ended) {
            EXPECT_EQ(ended.exitCode, 1);
        }
        ASSERT_EQ(boxes_.shown.size(), 1u);
        EXPECT_EQ(boxes_.shown[0].text, c.message);
        EXPECT_EQ(boxes_.shown[0].title, c.title);
        EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::Critical);
        EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::OK);
        ASSERT_EQ(launcher_.started.size(), 1u);
        EXPECT_EQ(launcher_.started[0], (std::vector<std::string>{"notepad", g_objLog().strLogFile}));
        EXPECT_TRUE(logHas(" Warning:(") && logHas(c.logLine));
    }
}

TEST_F(WizardPagesTest, CancelEndsAtOnceWhereItIsEnabledAndEscapeFollowsIt) {
    frmWelcome& welcome = showWelcome();
    EXPECT_THROW(welcome.cmdCancel->click(), ProgramEnded);
    welcome.cmdNext->click();
    EXPECT_THROW(QTest::keyClick(&page1(), Qt::Key_Escape), ProgramEnded);
    EXPECT_TRUE(boxes_.shown.empty());

    page1().cmdNext->click();
    frmPage2& progress = page2();
    EXPECT_FALSE(progress.cmdCancel->isEnabled());
    QTest::keyClick(&progress, Qt::Key_Escape);  // nothing while the driver has not run
    runProgress();
    QTest::keyClick(&progress, Qt::Key_Escape);  // nor after
    EXPECT_TRUE(progress.isVisible());
    EXPECT_THROW(finishPage().cmdCancel->click(), ProgramEnded);
}

TEST_F(WizardPagesTest, MnemonicsReachTheirControls) {
    setService("DataSvc", true);
    frmWelcome& welcome = showWelcome();
    welcome.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&welcome));
    // A mnemonic clicks its control the way the platform shows a click: a moment later.
    QTest::keyClick(welcome.windowHandle(), Qt::Key_U, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return welcome.chkUninstall->isChecked(); }, 2000));
    // The box took the focus and shows it: it looks different once the focus has moved on.
    EXPECT_EQ(welcome.focusWidget(), welcome.chkUninstall);
    const QImage focused = welcome.chkUninstall->grab().toImage();
    welcome.cmdNext->setFocus();
    EXPECT_NE(welcome.chkUninstall->grab().toImage(), focused) << "no focus frame";
    QTest::keyClick(welcome.windowHandle(), Qt::Key_N, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageLoaded<frmPage1>() && page1().isVisible(); }, 2000));
    page1().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page1()));
    QTest::keyClick(page1().windowHandle(), Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return welcome.isVisible(); }, 2000));
}

TEST_F(WizardPagesTest, EveryPageKeepsItsMinimumSizeAndPlacesItsButtonsAndLinesFromItsOuterSize) {
    // Places in twips from the outer width W and height H, at 15 twips a pixel.
    auto px = [](double twips) { return static_cast<int>(std::lround(twips / 15)); };
    frmWelcome& welcome = showWelcome();
    welcome.cmdNext->click();
    page1().cmdNext->click();
    for (WizardPage* page : std::vector<WizardPage*>{&welcome, &page1(), &page2(), &finishPage()}) {
        SCOPED_TRACE(page->windowTitle().toStdString() + " " + std::string(typeid(*page).name()));
        page->show();
        const QSize frame = page->frameSize() - page->size();  // what the platform adds around the page
        for (QSize asked : {QSize(333, 200), QSize(800, 600)}) {  // 5000 x 3000 twips outside, then larger
            page->resize(asked - frame);
            const QSize outer = page->frameSize();
            EXPECT_EQ(outer, asked.expandedTo(QSize(px(7515), px(5760))));
            const int W = outer.width(), H = outer.height();
            const int top = H - px(840);
            EXPECT_EQ(page->cmdHelp->y(), top);
            EXPECT_EQ(page->cmdBack->pos(), QPoint(W - px(3695), top));
            EXPECT_EQ(page->cmdNext->pos(), QPoint(W - px(2595), top));
            EXPECT_EQ(page->cmdCancel->pos(), QPoint(W - px(1275), top));
            EXPECT_LE(page->cmdBack->geometry().right(), page->cmdNext->x());  // side by side, not overlapping
            EXPECT_LT(page->cmdNext->geometry().right(), page->cmdCancel->x());
            EXPECT_LE(page->cmdCancel->geometry().right(), W);
            EXPECT_LE(page->cmdCancel->geometry().bottom(), H);
            EXPECT_EQ(page->lin1->geometry(), QRect(0, H - px(1065), W, 1));
            EXPECT_EQ(page->lin2->geometry(), QRect(0, H - px(1080), W, 1));
        }
    }
}

TEST_F(WizardPagesTest, ReturnOnAShownPageClicksNextWhichHasTheFocus) {
    frmWelcome& welcome = showWelcome();
    auto pressReturn = [](WizardPage& page) {
        page.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&page));
        EXPECT_EQ(QApplication::focusWidget(), page.cmdNext);
        EXPECT_TRUE(page.cmdNext->isDefault());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // where the typed key goes
    };
    pressReturn(welcome);
    EXPECT_TRUE(page1().isVisible());
    pressReturn(page1());
    frmPage2& progress = runProgress();
    progress.cmdNext->click();
    EXPECT_THROW(pressReturn(finishPage()), ProgramEnded);
    EXPECT_TRUE(help_.shown.empty());
}

TEST_F(WizardPagesTest, ReturnOnACheckBoxClicksNextWhichStaysTheDefaultButton) {
    setService("DataSvc", true);
    frmWelcome& welcome = showWelcome();
    for (auto [page, box] : std::vector<std::pair<WizardPage*, QCheckBox*>>{{&welcome, welcome.chkUninstall},
                                                                          {&page1(), page1().chkOptions_NBR}}) {
        SCOPED_TRACE(box->text().toStdString());
        ASSERT_TRUE(page->isVisible());
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page));
        box->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(page->cmdNext->isDefault());
        const bool ticked = box->isChecked();
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_FALSE(page->isVisible()) << "Return left the page where it was";
        EXPECT_EQ(box->isChecked(), ticked);
    }
    EXPECT_TRUE(page2().isVisible());
}

TEST_F(WizardPagesTest, TheRestartOfferFollowsTheFlagAndTheAnswer) {
    struct Case {
        bool required;
        MsgAnswer answer;
        size_t boxes;
        int restarts;
        std::string logLine;
    };
    for (const Case& c : std::vector<Case>{
             {false, MsgAnswer::Yes, 0, 0, ""},
             {true, MsgAnswer::No, 1, 0,
              "User selected not to reboot the server now.  NBR will not function until server is rebooted."},
             {true, MsgAnswer::Yes, 1, 1, "User selected to reboot the server now."}}) {
        SCOPED_TRACE(c.logLine);
        newRun();
        boxes_.shown.clear();
        restart_.restarts = 0;
        boxes_.answer = c.answer;
        modMain::g_bRebootRequired = c.required;
        finishPage().checkForReboot();
        ASSERT_EQ(boxes_.shown.size(), c.boxes);
        EXPECT_EQ(restart_.restarts, c.restarts);
        if (c.boxes) {
            EXPECT_EQ(boxes_.shown[0].text,
                      "You must restart the server to finish configuration.\r\n\r\nDo you want to restart your server now?");
            EXPECT_EQ(boxes_.shown[0].title, "Restart Server");
            EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::YesNo);
            EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::None);
        }
        if (!c.logLine.empty()) {
            EXPECT_TRUE(logHas(c.logLine)) << logText();
        }
    }
}

}  // namespace
