#include "frmAbout.h"

#include <exception>

#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "App.h"
#include "Seams.h"
#include "WizardPage.h"
#include "modLocalize.h"

namespace {

constexpr std::array<long, 5> kNoticeTexts{1111, 1112, 1114, 1115, 1116};
constexpr int kLogoSize = 48;
constexpr int32_t kEnglish = 1033;

// Runs one statement of the load; a failure is shown and the next statement runs.
template <class Statement>
void loadStep(Statement statement) {
    try {
        statement();
    } catch (const std::exception& e) {
        seams().messageBox->show(std::string("Error in FormLoad routine:") + e.what(), MsgButtons::OK, MsgIcon::None,
                                 modLocalize::myLoadString(1006));
    }
}

QLabel* logo(QWidget* parent, QStyle::StandardPixmap picture) {
    auto* label = new QLabel(parent);
    label->setPixmap(parent->style()->standardIcon(picture).pixmap(kLogoSize, kLogoSize));
    return label;
}

}  // namespace

QString versionText() {
    const AppInfo& app = App();
    return QString(" %1.%2 Build %3").arg(app.major).arg(app.minor).arg(app.revision);
}

frmAbout::frmAbout() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(logo(this, QStyle::SP_ComputerIcon));
    auto* texts = new QVBoxLayout;
    for (QLabel*& notice : lblNotices) {
        notice = new QLabel(this);
        notice->setWordWrap(true);
        texts->addWidget(notice);
    }
    auto* version = new QHBoxLayout;
    lblVersionTitle = new QLabel(this);
    lblVersion = new QLabel(this);
    version->addWidget(lblVersionTitle);
    version->addWidget(lblVersion);
    version->addStretch();
    texts->addLayout(version);
    top->addLayout(texts, 1);
    top->addWidget(logo(this, QStyle::SP_DriveNetIcon), 0, Qt::AlignTop);
    layout->addLayout(top);
    auto* bottom = new QHBoxLayout;
    lblChangeLanguage = new QLabel(this);
    // Clicked only: a label that took the focus would take Return from OK.
    lblChangeLanguage->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(lblChangeLanguage, &QLabel::linkActivated, this, [this] { lblChangeLanguage_Click(); });
    bottom->addWidget(lblChangeLanguage);
    bottom->addStretch();
    cmdOK = new QPushButton(this);
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::hide);
    bottom->addWidget(cmdOK);
    layout->addLayout(bottom);
    mnuSelectLanguage = new QMenu(this);
    connect(mnuSelectLanguage, &QMenu::triggered, this, [this](QAction* item) { mnuLanguageList_Click(item); });
    setMinimumWidth(420);

    loadStep([&] { modLocalize::localizeFormFonts(this); });
    loadStep([&] { frmAbout_ControlInit(); });
    loadStep([&] { modLocalize::InitalizeLanguages(); });
    loadStep([&] { fillLanguageMenu(); });
}

void frmAbout::frmAbout_ControlInit() {
    setWindowTitle(resText(1006));
    for (size_t i = 0; i < lblNotices.size(); ++i) lblNotices[i]->setText(resText(kNoticeTexts[i]));
    lblVersionTitle->setText(resText(1117));
    lblVersion->setText(versionText());
    lblChangeLanguage->setText("<a href=\"language\">" + resText(1113).toHtmlEscaped() + "</a>");
    cmdOK->setText(resText(1004));
    mnuSelectLanguage->setTitle(resText(1118));
}

void frmAbout::fillLanguageMenu() {
    const auto& codes = modLocalize::g_astrLanguages;
    if (codes.empty() || codes.front().empty()) {
        mnuSelectLanguage->addAction(resText(1110))->setData(kEnglish);
        return;
    }
    for (const std::string& code : codes)
        mnuSelectLanguage->addAction(QString::fromStdString(modLocalize::languageCodeToFullName(code)))
            ->setData(modLocalize::languageCodeToID(code));
}

void frmAbout::lblChangeLanguage_Click() { mnuSelectLanguage->popup(QCursor::pos()); }

void frmAbout::mnuLanguageList_Click(QAction* item) {
    try {
        relocalizeOpenForms(item->data().toInt());
    } catch (const std::exception&) {  // the language stays as it is
    }
}

void frmAbout::closeEvent(QCloseEvent* event) {
    closedByWindow_ = true;
    QDialog::closeEvent(event);
}
