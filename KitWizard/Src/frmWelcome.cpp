#include "frmWelcome.h"

#include <memory>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "modLocalize.h"

namespace {

// Sizes in pixels at 15 twips each.
constexpr int kButtonRowFromBottom = 56;  // 840 twips
constexpr int kButtonWidth = 75, kButtonHeight = 25;
constexpr int kLinesFromBottom = 72;      // 1080 twips
constexpr int kTextLeft = 176, kTextRightMargin = 12;

std::unique_ptr<frmWelcome>& page() {
    static std::unique_ptr<frmWelcome> form;
    return form;
}

QString text(long number) { return QString::fromStdString(modLocalize::myLoadString(number)); }

}  // namespace

frmWelcome::frmWelcome() {
    shaBodyPanel = new QFrame(this);
    shaBodyPanel->setAutoFillBackground(true);
    QPalette panel = shaBodyPanel->palette();
    panel.setColor(QPalette::Window, Qt::white);
    shaBodyPanel->setPalette(panel);
    lblWelcome = new QLabel(this);
    QFont title = lblWelcome->font();
    title.setPointSize(title.pointSize() + 4);
    title.setBold(true);
    lblWelcome->setFont(title);
    lblBody = new QLabel(this);
    lblDetails = new QLabel(this);
    for (QLabel* label : {lblWelcome, lblBody, lblDetails}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    chkUninstall = new QCheckBox(this);
    chkUninstall->hide();
    lin1 = new QFrame(this);
    lin2 = new QFrame(this);
    for (QFrame* line : {lin1, lin2}) {
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
    }
    cmdHelp = new QPushButton(this);
    cmdBack = new QPushButton(this);
    cmdBack->setEnabled(false);
    cmdNext = new QPushButton(this);
    cmdNext->setDefault(true);
    cmdCancel = new QPushButton(this);
    setMinimumSize(501, 384);  // 7515 x 5760 twips
    modLocalize::localizeFormFonts(this);
    frmWelcome_ControlInit();
}

void frmWelcome::frmWelcome_ControlInit() {
    setWindowTitle(text(1006));
    lblWelcome->setText(text(1041));
    lblBody->setText(text(1042));
    lblDetails->clear();
    chkUninstall->setText(text(1098));
    cmdHelp->setText(text(1008));
    cmdHelp->setToolTip(text(1009));
    cmdBack->setText(text(1010));
    cmdNext->setText(text(1023));
    cmdCancel->setText(text(1003));
    cmdCancel->setToolTip(text(1024));
    placeControls();
}

void frmWelcome::placeControls() {
    const int w = std::max(width(), minimumWidth()), h = std::max(height(), minimumHeight());
    const int textWidth = w - kTextLeft - kTextRightMargin;
    shaBodyPanel->setGeometry(0, 0, w, h - kLinesFromBottom);
    lblWelcome->setGeometry(kTextLeft, 16, textWidth, 48);
    lblBody->setGeometry(kTextLeft, 72, textWidth, 64);
    lblDetails->setGeometry(kTextLeft, 144, textWidth, h - kLinesFromBottom - 184);
    chkUninstall->setGeometry(kTextLeft, h - kLinesFromBottom - 32, textWidth, 24);
    lin1->setGeometry(0, h - kLinesFromBottom - 1, w, 2);
    lin2->setGeometry(0, h - kLinesFromBottom + 1, w, 2);
    const int top = h - kButtonRowFromBottom + 12;
    cmdHelp->setGeometry(12, top, kButtonWidth, kButtonHeight);
    cmdBack->setGeometry(w - 246, top, kButtonWidth, kButtonHeight);
    cmdNext->setGeometry(w - 173 + 2, top, kButtonWidth, kButtonHeight);
    cmdCancel->setGeometry(w - 85 - 2, top, kButtonWidth, kButtonHeight);
}

frmWelcome& welcomePage() {
    if (!page()) page() = std::make_unique<frmWelcome>();
    return *page();
}

bool welcomePageLoaded() { return page() != nullptr; }

void unloadWelcomePage() { page().reset(); }
