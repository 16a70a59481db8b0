#include "WizardPage.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "Seams.h"
#include "mdlHTMLHelp.h"
#include "modLocalize.h"

namespace {

constexpr int kMinimumWidth = twips(7515), kMinimumHeight = twips(5760);
constexpr int kButtonWidth = twips(1095), kButtonHeight = twips(375), kHelpLeft = 12;
constexpr int kPictureSize = 48, kTitleHeight = 18, kDescriptionHeight = 28;
constexpr qreal kSmallestPointSize = 6;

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

// One pixel of the palette's colour: the two of them, dark above light, make an etched line.
QFrame* separatorLine(QWidget* parent, QPalette::ColorRole colour) {
    auto* line = new QFrame(parent);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, palette.color(colour));
    line->setPalette(palette);
    return line;
}

// Gives the widget the largest font, from the size it was made with down to 6 points, for which fits() holds;
// true when that is the size it was made with.
bool fitFont(QWidget* widget, const std::function<bool()>& fits) {
    const char* kFullSize = "fullPointSize";
    if (!widget->property(kFullSize).isValid()) widget->setProperty(kFullSize, widget->font().pointSizeF());
    const qreal fullSize = widget->property(kFullSize).toReal();
    QFont font = widget->font();
    for (qreal size = fullSize; size >= kSmallestPointSize; size -= 0.5) {
        font.setPointSizeF(size);
        widget->setFont(font);
        if (fits()) return size == fullSize;
    }
    return false;
}

}  // namespace

QString resText(long number) { return QString::fromStdString(modLocalize::myLoadString(number)); }

void makeTitleFont(QLabel* label, int larger) {
    QFont font = label->font();
    font.setPointSize(font.pointSize() + larger);
    font.setBold(true);
    label->setFont(font);
}

bool fitText(QLabel* label, int width, int height) {
    return fitFont(label, [&] { return label->heightForWidth(width) <= height; });
}

void fitCaption(QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    const QStyle* style = button->style();
    const int room = style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width() -
                     style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
    fitFont(button, [&] { return button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width() <= room; });
}

WizardPage::WizardPage() {
    lin1 = separatorLine(this, QPalette::Light);
    lin2 = separatorLine(this, QPalette::Dark);
    cmdHelp = new QPushButton(this);
    cmdBack = new QPushButton(this);
    cmdNext = new QPushButton(this);
    cmdCancel = new QPushButton(this);
    // Not auto-default: in a window that is no dialog, such a button gives up its default role when the focus
    // leaves it. Return on a focused button is taken by keyPressEvent instead.
    for (QPushButton* button : {cmdHelp, cmdBack, cmdNext, cmdCancel}) button->setAutoDefault(false);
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
    if (shaBodyPanel_) shaBodyPanel_->setGeometry(0, 0, w, h - twips(1080));
}

void WizardPage::goTo(WizardPage& target) {
    target.setGeometry(geometry());
    target.show();
    hide();
}

void WizardPage::cmdHelp_Click() { mdlHTMLHelp::showCHMHelp(mdlHTMLHelp::getHelpFileName(), this); }

void WizardPage::resizeEvent(QResizeEvent*) { relayout(); }

void WizardPage::showEvent(QShowEvent* event) {
    relayout();
    if (cmdNext->isEnabled()) cmdNext->setFocus();
    QWidget::showEvent(event);
}

void WizardPage::placeOuter(const QRect& outer) {
    create();  // the frame the platform gives the window is known from here on
    keepOuterMinimum();
    move(outer.topLeft());
    resize(outer.size() - frameExtent());
}

QSize WizardPage::frameExtent() const { return frameSize() - size(); }

void WizardPage::keepOuterMinimum() {
    const QSize minimum = QSize(kMinimumWidth, kMinimumHeight) - frameExtent();
    if (minimumSize() != minimum) setMinimumSize(minimum);
}

void WizardPage::relayout() {
    keepOuterMinimum();
    const QSize outer = frameSize();
    const int w = std::max(outer.width(), kMinimumWidth), h = std::max(outer.height(), kMinimumHeight);
    placeBodyPanel(w, h);
    lin1->setGeometry(0, h - twips(1065), w, 1);
    lin2->setGeometry(0, h - twips(1080), w, 1);
    const int top = h - twips(840);
    cmdHelp->setGeometry(kHelpLeft, top, kButtonWidth, kButtonHeight);
    cmdBack->setGeometry(w - twips(3695), top, kButtonWidth, kButtonHeight);
    cmdNext->setGeometry(w - twips(2595), top, kButtonWidth, kButtonHeight);
    cmdCancel->setGeometry(w - twips(1275), top, kButtonWidth, kButtonHeight);
    for (QPushButton* button : {cmdHelp, cmdBack, cmdNext, cmdCancel}) fitCaption(button);
    layoutControls(w, h);
}

void WizardPage::closeEvent(QCloseEvent* event) {
    event->accept();
    EndProgram(0);
}

bool WizardPage::event(QEvent* event) {
    // A mnemonic is keyboard use: the control it moves the focus to shows its focus frame.
    if (event->type() == QEvent::ShortcutOverride && (static_cast<QKeyEvent*>(event)->modifiers() & Qt::AltModifier))
        setAttribute(Qt::WA_KeyboardFocusChange);
    return QWidget::event(event);
}

void WizardPage::keyPressEvent(QKeyEvent* event) {
    QPushButton* target = nullptr;
    if (event->key() == Qt::Key_Escape) target = cmdCancel;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        target = qobject_cast<QPushButton*>(focusWidget());
        if (!target)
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
    const int textWidth = w - twips(1380);
    fitText(lblTitle, textWidth, kTitleHeight);
    lblTitle->setGeometry(16, 8, textWidth, kTitleHeight);
    fitText(lblDescription, textWidth, kDescriptionHeight);
    lblDescription->setGeometry(32, 28, textWidth, kDescriptionHeight);
    picGraphic->setGeometry(w - twips(915), 5, kPictureSize, kPictureSize);
    line->setGeometry(0, kHeight, w, 2);
}
