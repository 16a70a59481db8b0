// KitSettings.exe: the kit's advanced settings tool.
#include <QApplication>

#include "frmMain.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QtMessageBox messageBox;
    PlatformLauncher launcher;
    modCallExternalApp::NetSnmpService snmpService(launcher);
    frmMain window({messageBox, snmpService, launcher});
    window.show();
    return application.exec();
}
