#include "frmFinish.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "Procedure.h"
#include "RTBHelpers.h"
#include "Seams.h"
#include "WizardPages.h"
#include "classLog.h"
#include "modLocalize.h"
#include "modMain.h"

namespace {

constexpr const char* kModule = "frmFinish";
constexpr int kResultsTop = 140, kCloseHeight = twips(1560) - twips(1080) - 4;  // above the lines

}  // namespace

frmFinish::frmFinish() {
    addBodyPanel();
    lblWelcome = addLabel();
    makeTitleFont(lblWelcome, 4);
    lblBody = addLabel();
    lblFinish = addLabel();
    lblClose = addLabel();
    rtbTextResults = new QTextEdit(this);
    rtbTextResults->setReadOnly(true);
    connect(cmdFinish, &QPushButton::clicked, this, [this] { cmdFinish_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdFinish_Click(); });
    modLocalize::localizeFormFonts(this);
    frmFinish_ControlInit();
    cmdBack->setEnabled(false);
    showResults();
    cmdFinish->setDefault(true);
    QCoreApplication::processEvents();
}

void frmFinish::frmFinish_ControlInit() {
    buttonRowInit();
    cmdFinish->setText(resText(1011));
    cmdFinish->setToolTip(resText(1012));
    cmdCancel->setToolTip(resText(1012));
    lblClose->setText(resText(1007));
    lblWelcome->setText(resText(g_bUninstall ? 1016 : 1013));
    lblBody->setText(resText(g_bUninstall ? 1017 : 1014));
    lblFinish->setText(g_bUninstall ? QString() : resText(1015));
    relayout();
}

void frmFinish::showEvent(QShowEvent* event) {
    frmFinish_ControlInit();
    WizardPage::showEvent(event);
}

void frmFinish::showResults() {
    if (g_bUninstall) {
        rtbTextResults->hide();
        return;
    }
    for (const std::string& name : modMain::g_colConfiguredComponents) {
        std::string line = name + "\r\n";
        RTBHelpers::appendColoredText(rtbTextResults, line, RTBHelpers::kBlue);
    }
}

void frmFinish::checkForReboot() {
    runProcedure(kModule, "checkForReboot", [&](Procedure& p) {
        if (!modMain::g_bRebootRequired) return;
        using modLocalize::myLoadString;
        MsgAnswer answer = MsgAnswer::No;
        p.step([&] {
            answer = seams().messageBox->show(myLoadString(1020) + "\r\n\r\n" + myLoadString(1021), MsgButtons::YesNo,
                                              MsgIcon::None, myLoadString(1022));
        });
        if (answer == MsgAnswer::Yes) {
            g_objLog().log("User selected to reboot the server now.", Info, p.label());
            p.step([&] { g_objLog().closeLog(); });
            p.step([&] { seams().restart->restart(); });
        } else {
            g_objLog().log("User selected not to reboot the server now.  NBR will not function until server is rebooted.",
                           Warning, p.label());
        }
    });
}

void frmFinish::cmdFinish_Click() {
    checkForReboot();
    EndProgram(0);
}

void frmFinish::layoutControls(int w, int h) {
    const int textWidth = w - kTextLeft - kTextRightMargin;
    lblWelcome->setGeometry(kTextLeft, 16, textWidth, 48);
    lblBody->setGeometry(kTextLeft, 72, textWidth, 40);
    lblFinish->setGeometry(kTextLeft, 116, textWidth, 20);
    rtbTextResults->setGeometry(kTextLeft, kResultsTop, textWidth, h - twips(3705));
    const int closeWidth = w - twips(3705);
    fitText(lblClose, closeWidth, kCloseHeight);
    lblClose->setGeometry(kTextLeft, h - twips(1560), closeWidth, kCloseHeight);
}
