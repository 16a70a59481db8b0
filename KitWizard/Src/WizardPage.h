// What every page of the wizard shares: one window of at least 501 x 384 pixels (7515 x 5760 twips), the
// button row below two etched lines, Help, the keyboard (Enter clicks the focused or the default button,
// Esc clicks Cancel, "&" marks mnemonics) and the end of the program when the window is closed.
#pragma once

#include <QWidget>

#include "LocalizedForm.h"

class QFrame;
class QLabel;
class QPushButton;

class WizardPage : public QWidget, public LocalizedForm {
public:
    QPushButton* cmdHelp;
    QPushButton* cmdBack;
    QPushButton* cmdNext;
    QPushButton* cmdCancel;

    // Gives the target this page's place and size, shows it and hides this page.
    void goTo(WizardPage& target);
    // Opens the help in the user's language for this window.
    void cmdHelp_Click();

protected:
    WizardPage();

    // Lays out the page's own controls in a client area of w x h pixels.
    virtual void layoutControls(int w, int h) = 0;
    // Sets the button row's captions and tool tips (Next's and Cancel's tool tips are the page's).
    void buttonRowInit();

    // The white panel behind the welcome and finish texts.
    QFrame* addBodyPanel();
    // A label that wraps its text, top left aligned.
    QLabel* addLabel();
    void placeBodyPanel(int w, int h);

    void resizeEvent(QResizeEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

    // Sizes in pixels at 15 twips each.
    static constexpr int kTextLeft = 176, kTextRightMargin = 12;  // body texts: width W - 2820 twips
    static constexpr int kLinesFromBottom = 72;                   // 1080 twips

private:
    QFrame* shaBodyPanel_ = nullptr;
    QFrame* lin1;
    QFrame* lin2;
};

// The header of the component and progress pages: a white band with the title, the description and a picture.
class PageHeader {
public:
    explicit PageHeader(QWidget* page);
    void place(int w);
    static constexpr int kHeight = 58;

    QLabel* lblTitle;
    QLabel* lblDescription;

private:
    QFrame* shaHeader;
    QLabel* picGraphic;
    QFrame* line;
};

// Bold and larger, for page titles.
void makeTitleFont(QLabel* label, int larger);
// Text n of the string table.
QString resText(long number);
