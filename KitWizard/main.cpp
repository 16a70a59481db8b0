// KitWizard.exe: the kit's configuration wizard.
#include <QApplication>

#include "App.h"
#include "frmWelcome.h"
#include "modMain.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    initApp(argc, argv);
    modMain::Main();
    // The program lives while a page is loaded.
    return welcomePageLoaded() ? application.exec() : 0;
}
