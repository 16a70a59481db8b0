// The wizard's pages, its help and its About box as real windows on an X server of the test's own (Xvfb): each
// page is shown in turn in the same place and size; the screen under each window is saved to
// <build>/kitwizard_page_<name>.png.
#include <set>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "HelpBrowser.h"
#include "frmAbout.h"
#include "frmFinish.h"
#include "frmPage1.h"
#include "frmPage2.h"
#include "frmWelcome.h"
#include "modAboutBox.h"
#include "modLocalize.h"
#include "modMain.h"
#include "pages_fixture.h"
#include "testsupport/virtual_display.h"

namespace {

using testsupport::VirtualDisplay;

constexpr QSize kPageSize(501, 384);

// Text and controls on a light window: many colours, some dark pixels, mostly light ones.
bool showsAPage(const QImage& image, std::string& why) {
    std::set<QRgb> seen;
    int light = 0, dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            seen.insert(pixel);
            if (qGray(pixel) > 200) ++light;
            if (qGray(pixel) < 80) ++dark;
        }
    why = std::to_string(seen.size()) + " colours, " + std::to_string(light) + " light and " + std::to_string(dark) +
          " dark pixels";
    return seen.size() > 8 && dark > 200 && light > image.width() * image.height() / 3;
}

class PagesWindowTest : public PagesTest {
protected:
    static void SetUpTestSuite() {
        display_ = new VirtualDisplay;
        if (display_->display().empty()) return;
        setenv("DISPLAY", display_->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "kitwizard_pages_window_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // Every window a test opened is gone with it: one left over would be lost when the application ends.
        QStringList left;
        for (QWidget* window : QApplication::topLevelWidgets())
            left << QString("%1 \"%2\"").arg(window->metaObject()->className(), window->windowTitle());
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
        delete QCoreApplication::instance();
        delete display_;
    }

    // The welcome page shown in the place every page takes.
    static frmWelcome& showWelcome() {
        frmWelcome& welcome = welcomePage();
        welcome.setGeometry(200, 150, kPageSize.width(), kPageSize.height());
        welcome.show();
        return welcome;
    }

    // The screen where the window is, once the window is on it.
    QImage grab(QWidget& window, const std::string& name) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(300);
        const QRect where = window.geometry();
        QImage image = QGuiApplication::primaryScreen()
                           ->grabWindow(0, where.x(), where.y(), where.width(), where.height())
                           .toImage();
        image.save(QString::fromStdString(
            (std::filesystem::path(std::getenv("ORVIK_BUILD_DIR")) / ("kitwizard_page_" + name + ".png")).string()));
        return image;
    }

    static VirtualDisplay* display_;
};

VirtualDisplay* PagesWindowTest::display_ = nullptr;

TEST_F(PagesWindowTest, EveryPageShowsInTheSamePlaceAndSize) {
    ASSERT_FALSE(display_->display().empty()) << "Xvfb did not start";
    modMain::g_colConfiguredComponents = {"SysAppl SNMP Extension Agent", "Orvik Data Service"};
    frmWelcome& welcome = showWelcome();
    struct Step {
        std::string name;
        WizardPage* page;
    };
    std::vector<Step> steps{{"welcome", &welcome}};
    auto next = [&](WizardPage& from, WizardPage& (*target)(), const std::string& name) {
        from.cmdNext->click();
        steps.push_back({name, &target()});
    };
    for (size_t i = 0;; ++i) {
        WizardPage& page = *steps[i].page;
        SCOPED_TRACE(steps[i].name);
        const QImage screen = grab(page, std::to_string(i + 1) + "_" + steps[i].name);
        std::string why;
        EXPECT_TRUE(showsAPage(screen, why)) << why;
        EXPECT_EQ(screen.size(), kPageSize);
        EXPECT_EQ(page.geometry(), welcome.geometry());
        EXPECT_TRUE(page.isVisible());
        if (i == 0) next(page, [] () -> WizardPage& { return page1(); }, "components");
        else if (i == 1) next(page, [] () -> WizardPage& { return page2(); }, "progress");
        else if (i == 2) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return page.cmdNext->isEnabled(); }, 5000));
            next(page, [] () -> WizardPage& { return finishPage(); }, "finish");
        } else break;
        EXPECT_FALSE(page.isVisible());
    }
    EXPECT_EQ(drivers_.calls.size(), 1u);
}

TEST_F(PagesWindowTest, TheWelcomePageReportsMissingServicesWhole) {
    ASSERT_FALSE(display_->display().empty()) << "Xvfb did not start";
    setService("SNMP", false);
    setService("FlEmsSvc", false);
    setService("DataSvc", true);
    frmWelcome& welcome = showWelcome();
    std::string why;
    EXPECT_TRUE(showsAPage(grab(welcome, "welcome_services_missing"), why)) << why;
    EXPECT_LE(welcome.lblDetails->heightForWidth(welcome.lblDetails->width()), welcome.lblDetails->height());
    EXPECT_FALSE(welcome.cmdNext->isEnabled());
}

TEST_F(PagesWindowTest, InGermanTheWelcomeAndFinishPagesShowTheirTextsWhole) {
    ASSERT_FALSE(display_->display().empty()) << "Xvfb did not start";
    std::filesystem::copy_file(TEST_LANGUAGE_MODULE, programFolder() / "KitWizard_DEU.dll");
    setenv("LANG", "de_DE.UTF-8", 1);
    newRun();
    modLocalize::InitalizeLanguages();
    setService("SNMP", false);
    frmWelcome& welcome = showWelcome();
    std::string why;
    EXPECT_TRUE(showsAPage(grab(welcome, "german_welcome"), why)) << why;
    welcome.goTo(finishPage());
    EXPECT_TRUE(showsAPage(grab(finishPage(), "german_finish"), why)) << why;
}

TEST_F(PagesWindowTest, HelpAndTheAboutBoxShowAsWindows) {
    ASSERT_FALSE(display_->display().empty()) << "Xvfb did not start";
    std::filesystem::copy_file(std::filesystem::path(std::getenv("ORVIK_BUILD_DIR")) / "kit" / "OrvikHelp_ENU.html",
                               programFolder() / "OrvikHelp_ENU.html");
    HelpBrowser viewer;
    seams().helpViewer = &viewer;
    frmWelcome& welcome = showWelcome();
    welcome.cmdHelp->click();
    QWidget* help = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->inherits("QTextBrowser") && window->isVisible()) help = window;
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->windowTitle().toStdString(), "Orvik Kit Wizard Help");
    std::string why;
    EXPECT_TRUE(showsAPage(grab(*help, "help"), why)) << why;
    delete help;  // the viewer keeps its window for the program's life; this viewer ends with the test

    QImage about;
    QTimer::singleShot(0, [&] {
        frmAbout* box = modAboutBox::loadedAboutBox();
        about = grab(*box, "about");
        box->cmdOK->click();
    });
    welcome.mnuAbout->trigger();
    EXPECT_TRUE(showsAPage(about, why)) << why;
}

TEST_F(PagesWindowTest, ReturnInTheAboutBoxPressesOKAfterTheLanguageMenuWasClosed) {
    ASSERT_FALSE(display_->display().empty()) << "Xvfb did not start";
    bool menuShown = false, menuShownAgain = false, boxLeftOpen = false;
    QTimer::singleShot(0, [&] {
        frmAbout& box = *modAboutBox::loadedAboutBox();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
        QLabel* link = box.lblChangeLanguage;
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->fontMetrics().averageCharWidth(), link->height() / 2));
        menuShown = QTest::qWaitFor([&] { return box.mnuSelectLanguage->isVisible(); }, 2000);
        QTest::keyClick(box.mnuSelectLanguage, Qt::Key_Escape);
        QTest::qWait(200);
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &box, Qt::Key_Return);
        QTest::qWait(200);
        menuShownAgain = box.mnuSelectLanguage->isVisible();
        boxLeftOpen = box.isVisible();
        if (!boxLeftOpen) return;
        box.mnuSelectLanguage->hide();
        box.cmdOK->click();
    });
    modAboutBox::showAboutBox();
    EXPECT_TRUE(menuShown);
    EXPECT_FALSE(menuShownAgain);
    EXPECT_FALSE(boxLeftOpen);
}

// On a display a silent run still asks its questions (whether a service was stopped by hand); a box that only
// tells goes to the log, and the run goes on as its answer OK would take it.
TEST_F(PagesWindowTest, WithADisplayASilentRunAsksOnlyItsQuestions) {
    ASSERT_FALSE(display_->display().empty()) << "Xvfb did not start";
    seams().messageBox = wizardMessageBox();
    setArguments("-silentuninstall");
    std::string shown;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown = box->windowTitle().toStdString() + ": " + box->text().toStdString();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(50);
    EXPECT_EQ(seams().messageBox->show("Please stop the service manually and press Ok to continue.",
                                       MsgButtons::OKCancel, MsgIcon::Exclamation, "Cannot stop SNMP"),
              MsgAnswer::OK);  // a person's answer: the log would have answered Cancel
    EXPECT_EQ(shown, "Cannot stop SNMP: Please stop the service manually and press Ok to continue.");
    shown.clear();
    try {
        modMain::Main();  // on a machine without the server: the version gate's box
        ADD_FAILURE() << "the run went on";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.exitCode, 1);
    }
    EXPECT_EQ(shown, "");
    EXPECT_NE(logText().find("Unattended, answered OK: Not a Quenta Server: Quenta Version not detected."),
              std::string::npos)
        << logText();
}

}  // namespace
