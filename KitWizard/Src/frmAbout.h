// The About box: the wizard's version, the maker's notices and the language menu.
#pragma once

#include <array>

#include <QDialog>

#include "LocalizedForm.h"

class QLabel;
class QMenu;
class QPushButton;

class frmAbout : public QDialog, public LocalizedForm {
public:
    frmAbout();
    void controlInit() override { frmAbout_ControlInit(); }
    void frmAbout_ControlInit();

    // Pops the language menu up at the mouse.
    void lblChangeLanguage_Click();
    // Switches every open form to the item's language; failures are passed over.
    void mnuLanguageList_Click(QAction* item);
    // Whether the window was closed (the box is then unloaded) rather than left with OK (kept).
    bool closedByWindow() const { return closedByWindow_; }

    QLabel* lblVersionTitle;
    QLabel* lblVersion;
    QLabel* lblChangeLanguage;
    std::array<QLabel*, 5> lblNotices;  // texts 1111, 1112, 1114, 1115, 1116
    QPushButton* cmdOK;
    QMenu* mnuSelectLanguage;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fillLanguageMenu();

    bool closedByWindow_ = false;
};

// " M.m Build r" of the wizard's version.
QString versionText();
