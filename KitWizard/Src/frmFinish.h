// The last page: what the configuration set up (or that the kit was removed), the restart offer, the end.
#pragma once

#include "WizardPage.h"

class QTextEdit;

class frmFinish : public WizardPage {
public:
    frmFinish();
    void controlInit() override { frmFinish_ControlInit(); }
    void frmFinish_ControlInit();
    // Lists the configured components in blue, one a line; hides the list after an uninstallation.
    void showResults();
    // Offers to restart the machine when a component asks for it.
    void checkForReboot();

    void cmdFinish_Click();

    QLabel* lblWelcome;
    QLabel* lblBody;
    QLabel* lblFinish;
    QLabel* lblClose;
    QTextEdit* rtbTextResults;
    QPushButton* const& cmdFinish = cmdNext;  // Finish takes Next's place

protected:
    void layoutControls(int w, int h) override;
    void showEvent(QShowEvent* event) override;
};
