// KitSettings.exe: the kit's advanced settings tool.
#include <QApplication>

#include "DisplayCheck.h"
#include "ToolLog.h"
#include "frmMain.h"

int main(int argc, char** argv) {
    // Where no display can be opened Qt draws off screen, where nobody would see the window: the tool says so.
    chooseQtPlatform();
    QApplication application(argc, argv);
    if (const std::optional<std::string> lack = displayLack()) {
        ToolLog::reportFailure(*lack + ", and the settings window needs one.  Run KitSettings.exe where a display "
                                       "can be opened.");
        return 1;
    }
    QtMessageBox messageBox;
    PlatformLauncher launcher;
    modCallExternalApp::NetSnmpService snmpService;
    frmMain window({messageBox, snmpService, launcher});
    if (!window.loaded()) return 1;
    window.show();
    return application.exec();
}
