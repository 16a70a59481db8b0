#include "WizardPage.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "Seams.h"
#include "mdlHTMLHelp.h"
#include "modLocalize.h"

namespace {

constexpr int kMinimumWidth = 501, kMinimumHeight = 384;  // 7515 x 5760 twips
constexpr int kButtonRowFromBottom = 56;                  // 840 twips
constexpr int kButtonWidth = 75, kButtonHeight = 25;
constexpr int kPictureSize = 48;

void paintWhite(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
}

QFrame* etchedLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

QString resText(long number) { return QString::fromStdString(modLocalize::myLoadString(number)); }

void makeTitleFont(QLabel* label, int larger) {
    QFont font = label->font();
    font.setPointSize(font.pointSize() + larger);
    font.setBold(true);
    label->setFont(font);
}

WizardPage::WizardPage() {
    lin1 = etchedLine(this);
    lin2 = etchedLine(this);
    cmdHelp = new QPushButton(this);
    cmdBack = new QPushButton(this);
    cmdNext = new QPushButton(this);
    cmdCancel = new QPushButton(this);
    for (QPushButton* button : {cmdHelp, cmdBack, cmdNext, cmdCancel}) button->setAutoDefault(true);
    cmdNext->setDefault(true);
    connect(cmdHelp, &QPushButton::clicked, this, [this] { cmdHelp_Click(); });
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kMinimumWidth, kMinimumHeight);
}

void WizardPage::buttonRowInit() {
    setWindowTitle(resText(1006));
    cmdHelp->setText(resText(1008));
    cmdHelp->setToolTip(resText(1009));
    cmdBack->setText(resText(1010));
    cmdBack->setToolTip({});
    cmdNext->setText(resText(1023));
    cmdNext->setToolTip({});
    cmdCancel->setText(resText(1003));
    cmdCancel->setToolTip(resText(1024));
}

QFrame* WizardPage::addBodyPanel() {
    shaBodyPanel_ = new QFrame(this);
    paintWhite(shaBodyPanel_);
    shaBodyPanel_->lower();
    return shaBodyPanel_;
}

QLabel* WizardPage::addLabel() {
    auto* label = new QLabel(this);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void WizardPage::placeBodyPanel(int w, int h) {
    if (shaBodyPanel_) shaBodyPanel_->setGeometry(0, 0, w, h - kLinesFromBottom);
}

void WizardPage::goTo(WizardPage& target) {
    target.setGeometry(geometry());
    target.show();
    hide();
}

void WizardPage::cmdHelp_Click() { mdlHTMLHelp::showCHMHelp(mdlHTMLHelp::getHelpFileName(), this); }

void WizardPage::resizeEvent(QResizeEvent*) {
    const int w = std::max(width(), minimumWidth()), h = std::max(height(), minimumHeight());
    placeBodyPanel(w, h);
    lin1->setGeometry(0, h - kLinesFromBottom - 1, w, 2);
    lin2->setGeometry(0, h - kLinesFromBottom + 1, w, 2);
    const int top = h - kButtonRowFromBottom + 12;
    cmdHelp->setGeometry(12, top, kButtonWidth, kButtonHeight);
    cmdBack->setGeometry(w - 246, top, kButtonWidth, kButtonHeight);
    cmdNext->setGeometry(w - 173 + 2, top, kButtonWidth, kButtonHeight);
    cmdCancel->setGeometry(w - 85 - 2, top, kButtonWidth, kButtonHeight);
    layoutControls(w, h);
}

void WizardPage::closeEvent(QCloseEvent* event) {
    event->accept();
    EndProgram(0);
}

void WizardPage::keyPressEvent(QKeyEvent* event) {
    QPushButton* target = nullptr;
    if (event->key() == Qt::Key_Escape) target = cmdCancel;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (QPushButton* button : findChildren<QPushButton*>())
            if (button->isDefault()) target = button;
    }
    if (!target) return QWidget::keyPressEvent(event);
    if (target->isEnabled() && target->isVisible()) target->click();
}

PageHeader::PageHeader(QWidget* page) {
    shaHeader = new QFrame(page);
    paintWhite(shaHeader);
    lblTitle = new QLabel(page);
    makeTitleFont(lblTitle, 0);
    lblDescription = new QLabel(page);
    for (QLabel* label : {lblTitle, lblDescription}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    picGraphic = new QLabel(page);
    picGraphic->setPixmap(page->style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(kPictureSize, kPictureSize));
    line = etchedLine(page);
}

void PageHeader::place(int w) {
    shaHeader->setGeometry(0, 0, w, kHeight);
    lblTitle->setGeometry(16, 8, w - 92, 18);
    lblDescription->setGeometry(32, 28, w - 92, 28);
    picGraphic->setGeometry(w - 61, 5, kPictureSize, kPictureSize);
    line->setGeometry(0, kHeight, w, 2);
}
