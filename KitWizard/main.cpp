// KitWizard.exe: the kit's configuration wizard.
#include <QApplication>

#include "App.h"
#include "Display.h"
#include "DisplayCheck.h"
#include "frmWelcome.h"
#include "modMain.h"

int main(int argc, char** argv) {
    // The command line is the wizard's own: Qt is given none of its switches to take or act on.
    initApp(argc, argv);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    // Without a display (a silent run on a server console, or one whose display cannot be opened) Qt draws off
    // screen, which serves a silent run and no run with pages.
    chooseQtPlatform();
    QApplication application(qtArgc, qtArgv);
    if (!displayServesRun()) return 1;
    modMain::Main();
    // The program lives while a page is loaded.
    return welcomePageLoaded() ? application.exec() : 0;
}
