#include "frmWelcome.h"

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "Procedure.h"
#include "Seams.h"
#include "WizardPages.h"
#include "classLog.h"
#include "frmPage1.h"
#include "mdlEMS.h"
#include "mdlSNMP.h"
#include "mdlServices.h"
#include "modAboutBox.h"
#include "modLocalize.h"
#include "modMain.h"

namespace {

constexpr const char* kModule = "frmWelcome";
constexpr int kAboutItemId = 11;
constexpr int kTextTop = 16, kTextGap = 8, kCheckFromPanelBottom = 32, kCheckHeight = 24;

}  // namespace

frmWelcome::frmWelcome() {
    runProcedure(kModule, "Form_Load", [&](Procedure& p) {
        addBodyPanel();
        lblWelcome = addLabel();
        makeTitleFont(lblWelcome, 4);
        lblBody = addLabel();
        lblDetails = addLabel();
        chkUninstall = new QCheckBox(this);
        chkUninstall->hide();
        connect(chkUninstall, &QCheckBox::toggled, this, [](bool ticked) { g_bUninstall = ticked; });
        cmdBack->setEnabled(false);
        connect(cmdNext, &QPushButton::clicked, this, [this] { cmdNext_Click(); });
        connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
        mnuAbout = new QAction(this);
        mnuAbout->setData(kAboutItemId);
        connect(mnuAbout, &QAction::triggered, this, [] { modAboutBox::showAboutBox(); });

        p.step([&] { modLocalize::localizeFormFonts(this); });
        p.step([&] { frmWelcome_ControlInit(); });
        p.step([&] { modAboutBox::launchUpdateCheck(); });
        p.step([&] { cmdNext->setEnabled(checkPrerequisites()); });
        p.step([&] {
            if (mdlServices::serviceExists(modMain::g_strDataSvcServiceName)) {
                g_objLog().log("DataSvc detected, offering uninstall option.", VerInfo, p.label());
                chkUninstall->show();
                relayout();  // the report leaves the box's row
            } else {
                g_objLog().log("DataSvc not detected, not offering uninstall option.", VerInfo, p.label());
            }
        });
        p.step([&] {
            addAction(mnuAbout);
            setContextMenuPolicy(Qt::ActionsContextMenu);
        });
    });
}

void frmWelcome::frmWelcome_ControlInit() {
    buttonRowInit();
    lblWelcome->setText(resText(1041));
    lblBody->setText(resText(1042));
    lblDetails->clear();
    chkUninstall->setText(resText(1098));
    mnuAbout->setText(resText(1119));
    relayout();
}

bool frmWelcome::checkPrerequisites() {
    return runProcedure(kModule, "checkPrerequisites", true, [&](Procedure& p, bool& result) {
        bool ems = false, snmp = false;
        p.step([&] {
            ems = mdlEMS::detectEMS();
            snmp = mdlSNMP::detectSNMP();
        });
        p.step([&] {
            QString details = resText(1043) + "\n\n";
            details += snmp ? resText(1044) + "\n" : resText(1045) + "\n\n";
            details += ems ? resText(1046) + "\n" : resText(1047) + "\n\n";
            lblDetails->setText(details);
            relayout();
            result = snmp;
        });
    });
}

void frmWelcome::cmdNext_Click() { goTo(page1()); }

void frmWelcome::cmdCancel_Click() { EndProgram(0); }

void frmWelcome::layoutControls(int w, int h) {
    // The title and the introduction take the lines they need; the prerequisite report the room left below
    // them, down to the uninstall box or, while the box is hidden, through its row. A report that does not fit
    // there takes the empty left column too, and only then a smaller font.
    const int textWidth = w - kTextLeft - kTextRightMargin;
    int top = kTextTop;
    for (QLabel* label : {lblWelcome, lblBody}) {
        const int height = label->heightForWidth(textWidth);
        label->setGeometry(kTextLeft, top, textWidth, height);
        top += height + kTextGap;
    }
    const int checkTop = h - kLinesFromBottom - kCheckFromPanelBottom;
    chkUninstall->setGeometry(kTextLeft, checkTop, textWidth, kCheckHeight);
    const int bottom = chkUninstall->isHidden() ? checkTop + kCheckHeight : checkTop - kTextGap;
    QRect details(kTextLeft, top, textWidth, std::max(0, bottom - top));
    if (!fitText(lblDetails, details.width(), details.height())) {
        details.setLeft(kTextRightMargin);  // as far from the left edge as the text is from the right one
        fitText(lblDetails, details.width(), details.height());
    }
    lblDetails->setGeometry(details);
}

frmWelcome& welcomePage() { return page<frmWelcome>(); }

bool welcomePageLoaded() { return pageLoaded<frmWelcome>(); }
