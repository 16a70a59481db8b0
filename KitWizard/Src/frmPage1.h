// The component page: which components the configuration installs, or the uninstallation removes.
#pragma once

#include "WizardPage.h"

class QCheckBox;

class frmPage1 : public WizardPage {
public:
    frmPage1();
    void controlInit() override { frmPage1_ControlInit(); }
    // Captions and tool tips, and the install or uninstall texts of the current choice.
    void frmPage1_ControlInit();

    void cmdBack_Click();
    void cmdNext_Click();
    void cmdCancel_Click();

    PageHeader header;
    QCheckBox* chkOptions_Required;
    QCheckBox* chkOptions_NBR;

protected:
    void layoutControls(int w, int h) override;
    // The choice on the welcome page may have changed since the last visit.
    void showEvent(QShowEvent* event) override;
};
