#include "frmPage2.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include "Procedure.h"
#include "Seams.h"
#include "WizardPages.h"
#include "classLog.h"
#include "frmFinish.h"
#include "frmPage1.h"
#include "mdlUtilities.h"
#include "modLocalize.h"

namespace {

constexpr const char* kModule = "frmPage2";
constexpr int kTimerInterval = 100;  // ms
constexpr int kStatusMargin = 16, kStatusTop = PageHeader::kHeight + 12;
constexpr int kFailureExit = 1;

struct FailureTexts {
    long message, advice, title;
    const char* logLine;
};
constexpr FailureTexts kConfigurationFailed{1035, 1036, 1037,
                                            "Call to performConfiguration failed.  Check for errors above this line."};
constexpr FailureTexts kUninstallationFailed{1038, 1039, 1040,
                                             "Call to performUninstallation failed.  Check for errors above this line."};

}  // namespace

frmPage2::frmPage2() : header(this) {
    rtbTextStatus = new QTextEdit(this);
    rtbTextStatus->setReadOnly(true);
    cmdBack->setEnabled(false);
    cmdCancel->setEnabled(false);
    cmdNext->setEnabled(false);
    connect(cmdNext, &QPushButton::clicked, this, [this] { cmdNext_Click(); });
    timerDelayInstall = new QTimer(this);
    timerDelayInstall->setSingleShot(true);
    connect(timerDelayInstall, &QTimer::timeout, this, [this] { timerDelayInstall_Timer(); });
    timerDelayInstall->start(kTimerInterval);
    modLocalize::localizeFormFonts(this);
    frmPage2_ControlInit();
    QCoreApplication::processEvents();
}

void frmPage2::frmPage2_ControlInit() {
    buttonRowInit();
    header.lblTitle->setText(resText(g_bUninstall ? 1034 : 1033));
    header.lblDescription->clear();
    relayout();
}

void frmPage2::showEvent(QShowEvent* event) {
    frmPage2_ControlInit();
    WizardPage::showEvent(event);
}

void frmPage2::timerDelayInstall_Timer() {
    runProcedure(kModule, "timerDelayInstall_Timer", [&](Procedure& p) {
        timerDelayInstall->stop();
        if (driverRan_) return;
        driverRan_ = true;
        bool succeeded = false;
        p.step([&] {
            succeeded = g_bUninstall ? seams().drivers->uninstall(rtbTextStatus)
                                     : seams().drivers->configure(rtbTextStatus, page1().chkOptions_NBR->isChecked());
        });
        if (!succeeded) {
            const FailureTexts& failure = g_bUninstall ? kUninstallationFailed : kConfigurationFailed;
            using modLocalize::myLoadString;
            p.step([&] {
                seams().messageBox->show(myLoadString(failure.message) + "\r\n\r\n" + myLoadString(failure.advice),
                                         MsgButtons::OK, MsgIcon::Critical, myLoadString(failure.title));
            });
            p.step([&] {
                g_objLog().flush();  // the viewer shows the log up to here
                mdlUtilities::openFile({"notepad", g_objLog().strLogFile});
            });
            g_objLog().log(failure.logLine, Warning, p.label());
            EndProgram(kFailureExit);
        }
        cmdBack->setEnabled(false);
        cmdCancel->setEnabled(false);
        cmdNext->setEnabled(true);
        cmdNext->setDefault(true);
        cmdNext->setFocus();
    });
}

void frmPage2::cmdNext_Click() { goTo(finishPage()); }

void frmPage2::layoutControls(int w, int h) {
    header.place(w);
    rtbTextStatus->setGeometry(kStatusMargin, kStatusTop, w - 2 * kStatusMargin,
                               h - kLinesFromBottom - kStatusTop - 8);
}
