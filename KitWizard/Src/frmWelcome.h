// The wizard's first page: what the kit needs, the uninstall offer and the way on.
#pragma once

#include "WizardPage.h"

class QAction;
class QCheckBox;

class frmWelcome : public WizardPage {
public:
    frmWelcome();
    void controlInit() override { frmWelcome_ControlInit(); }
    void frmWelcome_ControlInit();
    // Reports the SNMP and event monitoring services in lblDetails; false when the SNMP service is missing.
    bool checkPrerequisites();

    void cmdNext_Click();
    void cmdCancel_Click();

    QLabel* lblWelcome;
    QLabel* lblBody;
    QLabel* lblDetails;
    QCheckBox* chkUninstall;
    QAction* mnuAbout;  // the window's context menu item that opens the About box

protected:
    void layoutControls(int w, int h) override;
};

// The page, created (loaded) by its first use.
frmWelcome& welcomePage();
// Whether the page has been loaded.
bool welcomePageLoaded();
