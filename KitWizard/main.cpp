// KitWizard.exe: the kit's configuration wizard.
#include <cstdlib>

#include <QApplication>

#include "App.h"
#include "frmWelcome.h"
#include "modMain.h"

int main(int argc, char** argv) {
    // The command line is the wizard's own: Qt is given none of its switches to take or act on.
    initApp(argc, argv);
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    // Without a display (a silent run on a server console) the pages are drawn off screen.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(qtArgc, qtArgv);
    modMain::Main();
    // The program lives while a page is loaded.
    return welcomePageLoaded() ? application.exec() : 0;
}
