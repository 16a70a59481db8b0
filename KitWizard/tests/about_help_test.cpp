#include <algorithm>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include "App.h"
#include "HelpBrowser.h"
#include "frmAbout.h"
#include "frmPage1.h"
#include "frmWelcome.h"
#include "mdlHTMLHelp.h"
#include "modAboutBox.h"
#include "modLocalize.h"
#include "pages_fixture.h"

namespace {

namespace fs = std::filesystem;

class AboutAndHelpTest : public PagesTest {
protected:
    void installLanguageFile(const std::string& name) {
        fs::copy_file(TEST_LANGUAGE_MODULE, programFolder() / name, fs::copy_options::overwrite_existing);
    }
    void writeFile(const fs::path& file, const std::string& content = "x") { std::ofstream(file) << content; }
    // Opens the About box and leaves it as `leave` does, once it shows.
    frmAbout* aboutThenLeave(void (*leave)(frmAbout&)) {
        frmAbout* shown = nullptr;
        QTimer::singleShot(0, [&] {
            shown = modAboutBox::loadedAboutBox();
            leave(*shown);
        });
        modAboutBox::showAboutBox();
        return shown;
    }
    static std::vector<std::pair<std::string, int>> menuItems(const frmAbout& box) {
        std::vector<std::pair<std::string, int>> items;
        for (QAction* item : box.mnuSelectLanguage->actions())
            items.emplace_back(item->text().toStdString(), item->data().toInt());
        return items;
    }
};

void clickOK(frmAbout& box) { box.cmdOK->click(); }
void closeWindow(frmAbout& box) { box.close(); }

TEST_F(AboutAndHelpTest, TheWelcomePageOpensTheAboutBoxFromItsContextMenu) {
    frmWelcome& welcome = welcomePage();
    EXPECT_EQ(welcome.contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_TRUE(welcome.actions().contains(welcome.mnuAbout));
    EXPECT_EQ(welcome.mnuAbout->text().toStdString(), "&About...");
    EXPECT_EQ(welcome.mnuAbout->data().toInt(), 11);
    QTimer::singleShot(0, [] { clickOK(*modAboutBox::loadedAboutBox()); });
    welcome.mnuAbout->trigger();
    ASSERT_NE(modAboutBox::loadedAboutBox(), nullptr);
}

TEST_F(AboutAndHelpTest, OKKeepsTheAboutBoxAndClosingItUnloadsIt) {
    App().revision = 5;
    frmAbout* first = aboutThenLeave(clickOK);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->lblVersion->text().toStdString(), " 1.0 Build 5");
    EXPECT_EQ(first->windowTitle().toStdString(), "Orvik Kit Wizard");
    const QList<QAction*> menu = first->mnuSelectLanguage->actions();
    EXPECT_EQ(aboutThenLeave(clickOK), first);
    EXPECT_EQ(first->mnuSelectLanguage->actions(), menu);  // not built again
    EXPECT_EQ(aboutThenLeave(closeWindow), first);
    EXPECT_EQ(modAboutBox::loadedAboutBox(), nullptr);
    EXPECT_NE(aboutThenLeave(clickOK), nullptr);
}

TEST_F(AboutAndHelpTest, TheLanguageMenuListsTheLanguageFiles) {
    frmAbout* box = aboutThenLeave(clickOK);
    EXPECT_EQ(menuItems(*box), (std::vector<std::pair<std::string, int>>{{"No languages loaded", 1033}}));
    modAboutBox::unloadAboutBox();
    installLanguageFile("KitWizard_DEU.dll");
    installLanguageFile("kitwizard_fra.DLL");
    box = aboutThenLeave(clickOK);
    auto items = menuItems(*box);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::pair<std::string, int>>{{"French (France)", 1036}, {"German (Germany)", 1031}}));
}

TEST_F(AboutAndHelpTest, ChoosingALanguageRetextsEveryOpenPage) {
    installLanguageFile("KitWizard_DEU.dll");
    frmWelcome& welcome = welcomePage();
    welcome.show();
    welcome.cmdNext->click();  // the welcome page is now hidden, page 1 shown
    frmAbout* box = aboutThenLeave(clickOK);
    QAction* german = nullptr;
    for (QAction* item : box->mnuSelectLanguage->actions())
        if (item->data().toInt() == 1031) german = item;
    ASSERT_NE(german, nullptr);
    german->trigger();
    EXPECT_EQ(modLocalize::g_nLanguageID, 1031);
    for (QWidget* page : std::vector<QWidget*>{&welcome, &page1(), box})
        EXPECT_EQ(page->windowTitle().toStdString(), "Orvik-Kit-Assistent");
    EXPECT_EQ(welcome.lblWelcome->text().toStdString(), "Willkommen beim Orvik-Kit-Assistenten");
    EXPECT_EQ(page1().cmdCancel->text().toStdString(), "Cancel");  // not in the German file
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(AboutAndHelpTest, TheUpdateCheckIsStartedAndAMissingCheckerIsLoggedByTheWelcomePagesLoad) {
    App().revision = 3;
    modAboutBox::launchUpdateCheck();
    ASSERT_EQ(launcher_.started.size(), 1u);
    EXPECT_EQ(launcher_.started[0], (std::vector<std::string>{std::string(kProgramFolder) + "\\Uplook.exe", "1.0.3",
                                                              "https://tools.tolvex.example/App_Orvik4x.htm"}));

    PlatformLauncher platform;
    seams().launcher = &platform;
    frmWelcome& welcome = welcomePage();
    EXPECT_TRUE(welcome.cmdNext->isEnabled());
    const std::vector<std::string> lines = logLines();
    const auto failure = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("   ERROR:(") != std::string::npos;
    });
    ASSERT_NE(failure, lines.end()) << logText();
    EXPECT_NE(failure->find("[frmWelcome]Form_Load)   Err.Number = 53 Err.Description = File not found: "
                            "\"C:\\Program Files\\Orvik Kit Wizard\\Uplook.exe\" 1.0.3 "),
              std::string::npos)
        << *failure;
    EXPECT_NE(failure->find(" Line: "), std::string::npos);
    // The load goes on with its next steps.
    EXPECT_TRUE(std::any_of(failure, lines.end(), [](const std::string& line) {
        return line.ends_with("DataSvc not detected, not offering uninstall option.");
    }));
}

TEST_F(AboutAndHelpTest, HelpIsTheUsersLanguageThenEnglishThenThePlainFile) {
    struct Case {
        std::vector<std::string> files;
        std::string chosen;
    };
    const std::string folder = std::string(kProgramFolder) + "\\";
    setenv("LANG", "fr_FR.UTF-8", 1);
    for (const Case& c : std::vector<Case>{{{"OrvikHelp_FRA.html", "OrvikHelp_ENU.html"}, "OrvikHelp_FRA.html"},
                                           {{"orvikhelp_fra.HTML"}, "OrvikHelp_FRA.html"},
                                           {{"OrvikHelp_DEU.html", "OrvikHelp_ENU.html"}, "OrvikHelp_ENU.html"},
                                           {{}, "OrvikHelp.html"}}) {
        SCOPED_TRACE(c.chosen);
        for (const auto& entry : fs::directory_iterator(programFolder()))
            if (entry.is_regular_file()) fs::remove(entry.path());
        for (const auto& file : c.files) writeFile(programFolder() / file);
        modLocalize::g_nLanguageID = 1031;  // as chosen in the About box: help keeps the user's language
        EXPECT_EQ(mdlHTMLHelp::getHelpFileName(), folder + c.chosen);
    }
}

TEST_F(AboutAndHelpTest, HelpOpensForThePageAndLogsTheWindow) {
    writeFile(programFolder() / "OrvikHelp_ENU.html");
    frmWelcome& welcome = welcomePage();
    for (long long handle : {4711LL, 0LL}) {
        help_.handle = handle;
        help_.shown.clear();
        welcome.cmdHelp->click();
        ASSERT_EQ(help_.shown.size(), 1u);
        EXPECT_EQ(help_.shown[0].first, std::string(kProgramFolder) + "\\OrvikHelp_ENU.html");
        EXPECT_EQ(help_.shown[0].second, &welcome);
        EXPECT_EQ(mdlHTMLHelp::g_hwndHelp, handle);
        EXPECT_TRUE(logHas("hwndHelp returned = " + std::to_string(handle)));
    }
}

TEST_F(AboutAndHelpTest, TheHelpWindowLoadsNothingFromOutsideItsFolder) {
    const fs::path outside = root_.driveC() / "outside.png";
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.save(QString::fromStdString((programFolder() / "inside.png").string()));
    picture.save(QString::fromStdString(outside.string()));
    writeFile(programFolder() / "OrvikHelp_ENU.html",
              "<html><head><title>Help</title><script>document.title='ran'</script></head><body>"
              "<img src=\"inside.png\"><img src=\"file://" + outside.string() + "\">"
              "<img src=\"http://127.0.0.1:9/remote.png\"><a href=\"../outside.png\">out</a></body></html>");
    HelpBrowser viewer;
    EXPECT_EQ(viewer.show(std::string(kProgramFolder) + "\\Missing.html", nullptr), 0);
    EXPECT_NE(viewer.show(std::string(kProgramFolder) + "\\OrvikHelp_ENU.html", nullptr), 0);
    QTextBrowser* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* browser = qobject_cast<QTextBrowser*>(widget); browser && browser->isVisible()) window = browser;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "Help");
    auto loaded = [&](const QUrl& url) {
        const QVariant image = window->document()->resource(QTextDocument::ImageResource, url);
        if (image.canConvert<QImage>() && !image.value<QImage>().isNull()) return true;
        return image.typeId() == QMetaType::QByteArray && !image.toByteArray().isEmpty();
    };
    EXPECT_TRUE(loaded(QUrl("inside.png")));
    EXPECT_FALSE(loaded(QUrl::fromLocalFile(QString::fromStdString(outside.string()))));
    EXPECT_FALSE(loaded(QUrl("http://127.0.0.1:9/remote.png")));
    const QUrl before = window->source();
    window->setSource(QUrl("../outside.png"));
    EXPECT_EQ(window->source(), before);
    delete window;  // the viewer keeps its window for the program's life; this viewer ends with the test
}

}  // namespace
