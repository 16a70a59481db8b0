#include "frmPage1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "Seams.h"
#include "WizardPages.h"
#include "frmPage2.h"
#include "frmWelcome.h"
#include "modLocalize.h"

namespace {
constexpr int kOptionLeft = 48, kOptionTop = 80, kOptionStep = 28, kOptionHeight = 24;
}

frmPage1::frmPage1() : header(this) {
    chkOptions_Required = new QCheckBox(this);
    chkOptions_Required->setChecked(true);
    chkOptions_Required->setEnabled(false);
    chkOptions_NBR = new QCheckBox(this);
    chkOptions_NBR->setChecked(true);
    connect(cmdBack, &QPushButton::clicked, this, [this] { cmdBack_Click(); });
    connect(cmdNext, &QPushButton::clicked, this, [this] { cmdNext_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    modLocalize::localizeFormFonts(this);
    frmPage1_ControlInit();
    QCoreApplication::processEvents();
}

void frmPage1::frmPage1_ControlInit() {
    buttonRowInit();
    chkOptions_Required->setText(resText(1025));
    chkOptions_Required->setToolTip(resText(1026));
    chkOptions_NBR->setText(resText(1027));
    chkOptions_NBR->setToolTip(resText(1028));
    header.lblTitle->setText(resText(g_bUninstall ? 1031 : 1029));
    header.lblDescription->setText(resText(g_bUninstall ? 1032 : 1030));
    chkOptions_NBR->setEnabled(!g_bUninstall);  // the tick stays
    relayout();
}

void frmPage1::showEvent(QShowEvent* event) {
    frmPage1_ControlInit();
    WizardPage::showEvent(event);
}

void frmPage1::cmdBack_Click() { goTo(welcomePage()); }

void frmPage1::cmdNext_Click() { goTo(page2()); }

void frmPage1::cmdCancel_Click() { EndProgram(0); }

void frmPage1::layoutControls(int w, int) {
    header.place(w);
    const int width = w - 2 * kOptionLeft;
    chkOptions_Required->setGeometry(kOptionLeft, kOptionTop, width, kOptionHeight);
    chkOptions_NBR->setGeometry(kOptionLeft, kOptionTop + kOptionStep, width, kOptionHeight);
}
