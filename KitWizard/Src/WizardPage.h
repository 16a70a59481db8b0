// What every page of the wizard shares: one window of at least 7515 x 5760 twips, the button row below two
// separator lines, laid out from the window's outer size (frame included), Help, the keyboard (Enter clicks the
// focused button, Next when the page is shown, or the default button; Esc clicks Cancel; "&" marks mnemonics)
// and the end of the program when the window is closed.
#pragma once

#include <QWidget>

#include "LocalizedForm.h"
#include "Twips.h"

class QFrame;
class QLabel;
class QPushButton;

class WizardPage : public QWidget, public LocalizedForm {
public:
    QPushButton* cmdHelp;
    QPushButton* cmdBack;
    QPushButton* cmdNext;
    QPushButton* cmdCancel;
    QFrame* lin1;  // the light line, below
    QFrame* lin2;  // the dark line, above

    // Places the window's frame: its top left corner and its outer size.
    void placeOuter(const QRect& outer);
    // Gives the target this page's place and size, shows it and hides this page.
    void goTo(WizardPage& target);
    // Opens the help in the user's language for this window.
    void cmdHelp_Click();

protected:
    WizardPage();

    // Lays out the page's own controls for a window whose outer size is w x h pixels.
    virtual void layoutControls(int w, int h) = 0;
    // Lays the page out again (after its texts changed).
    void relayout();
    // Sets the button row's captions and tool tips (Next's and Cancel's tool tips are the page's).
    void buttonRowInit();

    // The white panel behind the welcome and finish texts.
    QFrame* addBodyPanel();
    // A label that wraps its text, top left aligned.
    QLabel* addLabel();
    void placeBodyPanel(int w, int h);
    // What the platform adds around the page: frame and title bar.
    QSize frameExtent() const;
    // The minimum size holds for the outer size.
    void keepOuterMinimum();

    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    bool event(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

    // The body texts of the welcome and finish pages: width W - 2820 twips.
    static constexpr int kTextLeft = 176, kTextRightMargin = twips(2820) - kTextLeft;
    static constexpr int kLinesFromBottom = twips(1080);

private:
    QFrame* shaBodyPanel_ = nullptr;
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
// Gives the label the largest font, from the size it was made with down to 6 points, in which its text fits
// width x height; the label keeps its place. True when the text fits in the size it was made with.
bool fitText(QLabel* label, int width, int height);
// Gives the button the largest font, from the size it was made with down to 6 points, in which its caption fits
// between its frame's edges with the style's margin; the button keeps its place.
void fitCaption(QPushButton* button);
// Text n of the string table.
QString resText(long number);
