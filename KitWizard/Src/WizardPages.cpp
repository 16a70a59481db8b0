#include "WizardPages.h"

#include "frmFinish.h"
#include "frmPage1.h"
#include "frmPage2.h"
#include "frmWelcome.h"

bool g_bUninstall = false;

frmPage1& page1() { return page<frmPage1>(); }
frmPage2& page2() { return page<frmPage2>(); }
frmFinish& finishPage() { return page<frmFinish>(); }

void unloadPages() {
    pageSlot<frmFinish>().reset();
    pageSlot<frmPage2>().reset();
    pageSlot<frmPage1>().reset();
    pageSlot<frmWelcome>().reset();
    g_bUninstall = false;
}
