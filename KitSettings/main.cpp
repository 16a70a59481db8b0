// KitSettings.exe: the kit's advanced settings tool.
#include <QApplication>

#include "frmMain.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QtMessageBox messageBox;
    PlatformLauncher launcher;
    modCallExternalApp::NetSnmpService snmpService;
    frmMain window({messageBox, snmpService, launcher});
    if (!window.loaded()) return 1;
    window.show();
    return application.exec();
}
