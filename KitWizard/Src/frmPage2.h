// The progress page: runs the configuration or the uninstallation once, shortly after it is created, and
// shows its coloured status lines.
#pragma once

#include "WizardPage.h"

class QTextEdit;
class QTimer;

class frmPage2 : public WizardPage {
public:
    frmPage2();
    void controlInit() override { frmPage2_ControlInit(); }
    void frmPage2_ControlInit();
    // Runs the driver of the current choice (once); a failure ends the program with the run log opened.
    void timerDelayInstall_Timer();

    void cmdNext_Click();

    PageHeader header;
    QTextEdit* rtbTextStatus;
    QTimer* timerDelayInstall;

protected:
    void layoutControls(int w, int h) override;
    void showEvent(QShowEvent* event) override;

private:
    bool driverRan_ = false;
};
