// The wizard's first page.
#pragma once

#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

class frmWelcome : public QWidget {
public:
    frmWelcome();
    // Sets every caption, label and tool tip from the string table.
    void frmWelcome_ControlInit();

    QLabel* lblWelcome;
    QLabel* lblBody;
    QLabel* lblDetails;
    QCheckBox* chkUninstall;
    QPushButton* cmdHelp;
    QPushButton* cmdBack;
    QPushButton* cmdNext;
    QPushButton* cmdCancel;

protected:
    void resizeEvent(QResizeEvent*) override { placeControls(); }

private:
    void placeControls();

    QFrame* shaBodyPanel;
    QFrame* lin1;
    QFrame* lin2;
};

// The page, created (loaded) by its first use.
frmWelcome& welcomePage();
// Whether the page has been loaded.
bool welcomePageLoaded();
// Unloads the page (a new run in tests).
void unloadWelcomePage();
