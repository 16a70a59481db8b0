// The settings window: the kit's tuning and trace settings, applied between a stop and a start of the SNMP
// service, and the gathering of the kit's log files.
#pragma once

#include <string>

#include <QWidget>

#include "Launcher.h"
#include "MessageBox.h"
#include "modCallExternalApp.h"
#include "modMain.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The window's ways out to the person and the machine.
struct FormSeams {
    IMessageBox& messageBox;
    modCallExternalApp::ISnmpService& snmpService;
    ILauncher& launcher;  // opens the folder of gathered logs
};

class frmMain : public QWidget {
public:
    // Creates the window and loads it (Form_Load).
    explicit frmMain(FormSeams seams);
    // False when the load failed: the operator was told why, and the program ends.
    bool loaded() const { return loaded_; }

    void btnApply_Click();
    void btnExit_Click();
    void btnGatherLogFiles_Click();

    QLabel* labelWarning;
    QGroupBox* gDiagnostics;
    QComboBox* cbDataSvc;
    QComboBox* cbMsgAgent;
    QComboBox* cbSnmpLogLevel;
    QComboBox* cbSnmpLogOutput;
    QGroupBox* fSettings;
    QLineEdit* txtPdhWaitTime;
    QLineEdit* txtProcessRefreshTime;
    QLineEdit* txtRegistryRefreshTime;
    QComboBox* cbNbrDebugging;
    QPushButton* btnGatherLogFiles;
    QPushButton* btnApply;
    QPushButton* btnExit;

private:
    void createControls();
    void connectEvents();
    void Form_Load();
    SettingsForm formFromControls() const;
    void showForm(const SettingsForm& form);
    MsgAnswer message(const std::string& text, MsgButtons buttons = MsgButtons::OK, MsgIcon icon = MsgIcon::None);
    void openFolder(const std::string& hostFolder, std::string& report);

    FormSeams seams_;
    bool loaded_ = false;
    SettingsForm stored_;  // the controls as loaded or last saved
};
