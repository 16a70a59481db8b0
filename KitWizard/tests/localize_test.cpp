#include <fstream>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "WizardPages.h"
#include "frmFinish.h"
#include "frmPage1.h"
#include "frmWelcome.h"
#include "modLocalize.h"
#include "pages_fixture.h"

namespace {

using namespace modLocalize;

class LocalizeTest : public PagesTest {
protected:
    void installLanguageFile(const std::string& name) {
        std::filesystem::copy_file(TEST_LANGUAGE_MODULE, programFolder() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void startIn(const char* locale) {
        setenv("LANG", locale, 1);
        newRun();
        InitalizeLanguages();
    }
};

TEST_F(LocalizeTest, WithoutALanguageFileEveryTextIsEnglish) {
    startIn("de_DE.UTF-8");
    EXPECT_EQ(g_nLanguageID, 1031);
    EXPECT_FALSE(languageLibraryLoaded());
    EXPECT_EQ(myLoadString(1006), "Orvik Kit Wizard");
    EXPECT_EQ(myLoadString(1123), "Command Line Argument Error");
    EXPECT_EQ(g_astrLanguages, std::vector<std::string>{""});
    EXPECT_EQ(logText().find("ERROR"), std::string::npos);
}

TEST_F(LocalizeTest, TheUsersLanguageFileGivesItsTextsAndEnglishFillsTheGaps) {
    installLanguageFile("KitWizard_DEU.dll");
    startIn("de_DE.UTF-8");
    EXPECT_TRUE(languageLibraryLoaded());
    EXPECT_EQ(myLoadString(1006), "Orvik-Kit-Assistent");
    EXPECT_EQ(myLoadString(1003), "Cancel");
    EXPECT_EQ(myLoadString(1120), std::string(1199, 'x'));
    EXPECT_EQ(g_astrLanguages, std::vector<std::string>{"DEU"});
    EXPECT_NE(logText().find("Current Language = German (Germany)"), std::string::npos);
}

TEST_F(LocalizeTest, AnotherUsersLanguageKeepsEnglishAndListsFilesByPrefixInAnyCase) {
    installLanguageFile("kitwizard_fra.DLL");
    startIn("en_GB.UTF-8");
    EXPECT_EQ(g_nLanguageID, 2057);
    EXPECT_EQ(myLoadString(1006), "Orvik Kit Wizard");
    EXPECT_EQ(g_astrLanguages, std::vector<std::string>{"fra"});
    EXPECT_EQ(languageCodeToID("fra"), 1036);
    startIn("fr_FR.UTF-8");
    EXPECT_TRUE(languageLibraryLoaded());
}

TEST_F(LocalizeTest, ADamagedLanguageFileIsReportedAndTheTextsStayEnglish) {
    for (const std::string& content : {std::string("not a module at all"), std::string("\x7f" "ELF\x02\x01\x01", 7)}) {
        std::ofstream(programFolder() / "KitWizard_DEU.dll", std::ios::binary | std::ios::trunc) << content;
        startIn("de_DE.UTF-8");
        EXPECT_FALSE(languageLibraryLoaded());
        EXPECT_EQ(myLoadString(1006), "Orvik Kit Wizard");
        const std::string log = logText();
        EXPECT_NE(log.find("ERROR:(" + std::string(45 - 31, ' ') + "[modLocalize]InitalizeLanguages)   The language "
                           "file C:\\Program Files\\Orvik Kit Wizard\\KitWizard_DEU.dll cannot be read"),
                  std::string::npos)
            << log;
    }
}

TEST_F(LocalizeTest, LanguageCodesAndNames) {
    struct Case {
        int32_t id;
        std::string code;
    };
    for (const Case& c : std::vector<Case>{{1033, "ENU"}, {0, "ENU"}, {1031, "DEU"}, {2055, "DES"}, {3082, "ESN"},
                                           {20490, "ESU"}, {2070, "PTG"}, {-1, "ACD"}, {0xFFFF, "ACD"},
                                           {0x10407, "DEU"}, {1042, "ERROR"}, {9999, "ERROR"}})
        EXPECT_EQ(languageIDToCode(c.id), c.code) << c.id;
    EXPECT_EQ(languageCodeToID("DEU"), 1031);
    EXPECT_EQ(languageCodeToID("nlb"), 2067);
    EXPECT_EQ(languageCodeToID("XYZ"), 1033);
    EXPECT_EQ(strLanguageIDToFullName(1036), "French (France)");
    EXPECT_EQ(strLanguageIDToFullName(9999), "(error)");
    setenv("LANG", "pt_BR.UTF-8", 1);
    EXPECT_EQ(getUsersCurrentLanguage(), "PTB");
    setenv("LANG", "es", 1);
    EXPECT_EQ(userDefaultLanguageID(), 1034);
    setenv("LC_ALL", "nl_BE.UTF-8", 1);
    EXPECT_EQ(userDefaultLanguageID(), 2067);
    unsetenv("LC_ALL");
}

TEST_F(LocalizeTest, AJapaneseUserGetsTheJapaneseFaceOnEveryControl) {
    ensureApplication();
    startIn("ja_JP.UTF-8");
    frmWelcome& page = welcomePage();
    const QString face = QString::fromUtf16(u"\uFF2D\uFF33\u0020\uFF30\u30B4\u30B7\u30C3\u30AF");
    EXPECT_EQ(page.lblWelcome->font().family(), face);
    EXPECT_EQ(page.cmdNext->font().family(), face);
    EXPECT_EQ(page.windowTitle().toStdString(), "Orvik Kit Wizard");
}

TEST_F(LocalizeTest, LongerTextsFitTheirGivenPlaces) {
    ensureApplication();
    installLanguageFile("KitWizard_DEU.dll");
    startIn("de_DE.UTF-8");
    frmFinish& finish = finishPage();
    finish.show();
    frmPage1& components = page1();
    components.show();
    for (QLabel* label : {finish.lblClose, components.header.lblTitle}) {
        SCOPED_TRACE(label->text().toStdString());
        ASSERT_TRUE(label->text().startsWith(label == finish.lblClose ? "Klicken" : "W"));
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
    }
    EXPECT_EQ(finish.lblClose->width(), finish.frameSize().width() - 3705 / 15);
    EXPECT_EQ(finish.lblClose->y(), finish.frameSize().height() - 1560 / 15);
}

// Whether the button's picture shows dark (text) pixels in the columns just inside its frame, where a caption
// that does not fit is cut.
bool captionReachesTheFrame(QPushButton* button) {
    const QImage image = button->grab().toImage();
    constexpr int kFrame = 2, kBand = 3;
    for (int y = kFrame; y < image.height() - kFrame; ++y)
        for (int i = kFrame; i < kFrame + kBand; ++i)
            for (int x : {i, image.width() - 1 - i})
                if (qGray(image.pixel(x, y)) < 100) return true;
    return false;
}

TEST_F(LocalizeTest, CaptionsAndTheWelcomeReportTakeTheirRoomBeforeTheyShrink) {
    ensureApplication();
    installLanguageFile("KitWizard_DEU.dll");
    startIn("de_DE.UTF-8");
    frmFinish& finish = finishPage();
    finish.show();
    ASSERT_EQ(finish.cmdFinish->text().toStdString(), "Fertig stellen");
    for (QPushButton* button : {finish.cmdHelp, finish.cmdBack, finish.cmdFinish, finish.cmdCancel}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_FALSE(captionReachesTheFrame(button));
    }
    // Without the SNMP service, and without DataSvc: the uninstall box is hidden.
    setService("SNMP", false);
    frmWelcome& welcome = welcomePage();
    welcome.show();
    ASSERT_TRUE(welcome.lblDetails->text().contains("NICHT"));
    ASSERT_FALSE(welcome.chkUninstall->isVisible());
    EXPECT_EQ(welcome.lblDetails->font().pointSizeF(), welcome.lblBody->font().pointSizeF());
    EXPECT_LE(welcome.lblDetails->heightForWidth(welcome.lblDetails->width()), welcome.lblDetails->height());
}

TEST_F(LocalizeTest, FontFacesByLanguage) {
    struct Case {
        int32_t id;
        std::u16string face;
    };
    for (const Case& c : std::vector<Case>{{1041, u"\uFF2D\uFF33\u0020\uFF30\u30B4\u30B7\u30C3\u30AF"},
                                           {1042, u"\uAD74\uB9BC"},
                                           {1028, u"\u65B0\u7D30\u660E\u9AD4"},
                                           {2052, u"\u5B8B\u4F53"},
                                           {1031, u""},
                                           {1033, u""}})
        EXPECT_EQ(QString::fromStdString(fontFaceFor(c.id)), QString::fromStdU16String(c.face)) << c.id;
}

}  // namespace
