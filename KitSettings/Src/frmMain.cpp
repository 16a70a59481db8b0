#include "frmMain.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>

#include <functional>
#include <optional>

#include "KitError.h"
#include "modGatherLogs.h"
#include "win/files.h"
#include "win/text.h"

namespace {

constexpr char kTitle[] = "KitSettings";
constexpr char kRestartQuestion[] =
    "The SNMP Service will need to be restarted for the changes to take effect.\r\n\r\nRestart now?";
constexpr char kStopFailed[] = "Could not stop the SNMP service properly.  New settings cannot be applied!";
constexpr char kSaveFailed[] = "Could not save settings.  New settings cannot be applied!";
constexpr char kApplied[] = "New settings applied and active";
constexpr char kStartFailed[] = "Could not start SNMP service!  Please start it manually.";
constexpr char kUnsavedQuestion[] = "There are unsaved changes, save now?";
constexpr char kFileManager[] = "/usr/bin/xdg-open";

// Places are given in twips, 15 to a pixel.
int px(int twips) { return (twips + 7) / 15; }

void place(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(px(left), px(top), px(width), px(height));
}

// A control inside a frame, placed by its place on the window.
void placeIn(const QWidget* frame, QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(px(left) - frame->x(), px(top) - frame->y(), px(width), px(height));
}

// The character code a key press delivers, as the keyboard reports it (Ctrl with a letter gives 1 to 26);
// nullopt for keys that deliver none, such as the arrows, and for Tab, which moves the focus.
std::optional<int> characterCode(const QKeyEvent& key) {
    if (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) return std::nullopt;
    if (!key.text().isEmpty()) return key.text().at(0).unicode();
    if ((key.modifiers() & Qt::ControlModifier) && key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z)
        return key.key() - Qt::Key_A + 1;
    return std::nullopt;
}

// Calls back for every key press that delivers a character; the key is discarded when it returns true.
class KeyPressHook : public QObject {
public:
    KeyPressHook(QObject* parent, std::function<bool(int)> onKey) : QObject(parent), onKey_(std::move(onKey)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto code = characterCode(*static_cast<QKeyEvent*>(event));
        return code && onKey_(*code);
    }

private:
    std::function<bool(int)> onKey_;
};

// The time boxes take digits, backspace, delete, escape and a capital S.
bool discardedFromTimeBox(int code) {
    bool kept = (code >= '0' && code <= '9') || code == 8 || code == 127 || code == 27 || code == 'S';
    return !kept;
}

class BusyPointer {
public:
    BusyPointer() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyPointer() { QGuiApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

QComboBox* comboWithItems(QWidget* parent, std::initializer_list<const char*> items) {
    auto* combo = new QComboBox(parent);
    for (const char* item : items) combo->addItem(item);
    combo->setCurrentIndex(-1);  // no selection until one is chosen or loaded
    return combo;
}

QLabel* label(QWidget* parent, const char* name, const char* text) {
    auto* control = new QLabel(text, parent);
    control->setObjectName(name);
    return control;
}

constexpr double kSmallestPoints = 6;

bool textFits(const QLabel* label) {
    return label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                             : label->sizeHint().width() <= label->width();
}

// The label keeps its place: a text that does not fit it in the window's font is drawn smaller, down to
// 6 points, and a line that still does not fit is cut behind an ellipsis (the whole text in its tool tip).
void fitTextToPlace(QLabel* label) {
    QFont font = label->font();
    while (!textFits(label) && font.pointSizeF() > kSmallestPoints) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        label->setFont(font);
    }
    if (textFits(label) || label->wordWrap()) return;
    label->setToolTip(label->text());
    label->setText(label->fontMetrics().elidedText(label->text(), Qt::ElideRight, label->contentsRect().width()));
}

}  // namespace

frmMain::frmMain(FormSeams seams) : seams_(seams) {
    setObjectName("frmMain");
    setWindowTitle("Orvik Advanced Settings");
    setFixedSize(px(6525), px(3450));
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    createControls();
    connectEvents();
    Form_Load();
}

void frmMain::createControls() {
    labelWarning = new QLabel(this);
    labelWarning->setWordWrap(true);
    labelWarning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(labelWarning, 120, 120, 6255, 735);

    gDiagnostics = new QGroupBox("Diagnostics Configuration", this);
    place(gDiagnostics, 120, 960, 3135, 1935);
    auto levels = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    cbDataSvc = comboWithItems(gDiagnostics, levels);
    cbMsgAgent = comboWithItems(gDiagnostics, levels);
    cbSnmpLogLevel = comboWithItems(gDiagnostics, {"VERBOSE", "TRACE", "WARN", "ERROR", "FATAL", "SILENT"});
    cbSnmpLogOutput = comboWithItems(gDiagnostics, {"DEBUGGER", "LOGFILE", "CONSOLE"});
    struct ComboPlace {
        QComboBox* combo;
        const char* name;
        const char* caption;
        int left, top;
    };
    for (const ComboPlace& c : {ComboPlace{cbDataSvc, "DataSvc", "DataSvc", 240, 1560},
                                ComboPlace{cbMsgAgent, "MsgAgent", "MsgAgent", 1800, 1560},
                                ComboPlace{cbSnmpLogLevel, "SNMPLogLevel", "SNMP Log Level", 240, 2280},
                                ComboPlace{cbSnmpLogOutput, "SNMPLogOutput", "SNMP Log Output", 1800, 2280}}) {
        QLabel* caption = label(gDiagnostics, c.name, c.caption);
        placeIn(gDiagnostics, c.combo, c.left, c.top, 1335, 315);
        placeIn(gDiagnostics, caption, c.left, c.top - 240, 1335, 240);  // as wide as its combo box
        fitTextToPlace(caption);
    }

    fSettings = new QGroupBox("Advanced Settings", this);
    place(fSettings, 3360, 960, 3015, 1935);
    txtPdhWaitTime = new QLineEdit(fSettings);
    txtProcessRefreshTime = new QLineEdit(fSettings);
    txtRegistryRefreshTime = new QLineEdit(fSettings);
    cbNbrDebugging = comboWithItems(fSettings, {"ENABLED", "DISABLED"});
    struct RowPlace {
        QWidget* control;
        const char* name;
        const char* caption;
        int left, top, width, height;
    };
    for (const RowPlace& r : {RowPlace{txtPdhWaitTime, "PdhWaitTime", "PdhWaitTime", 5400, 1320, 855, 285},
                              RowPlace{txtProcessRefreshTime, "ProcessRefreshTime", "ProcessRefreshTime", 5400, 1680, 855, 285},
                              RowPlace{txtRegistryRefreshTime, "RegistryRefreshTime", "RegistryRefreshTime", 5400, 2040, 855, 285},
                              RowPlace{cbNbrDebugging, "Label1", "NBR Debugging", 4920, 2400, 1335, 315}}) {
        constexpr int labelLeft = 3360 + 120;  // the frame's left edge and a margin
        placeIn(fSettings, r.control, r.left, r.top, r.width, r.height);
        QLabel* caption = label(fSettings, r.name, r.caption);
        placeIn(fSettings, caption, labelLeft, r.top, r.left - labelLeft, r.height);
        fitTextToPlace(caption);
    }

    btnGatherLogFiles = new QPushButton("Gather Log Files", this);
    place(btnGatherLogFiles, 120, 3000, 1575, 375);
    btnApply = new QPushButton("Apply", this);
    place(btnApply, 4320, 3000, 1000, 375);
    btnExit = new QPushButton("Exit", this);
    place(btnExit, 5400, 3000, 1000, 375);

    for (auto [control, name] : {std::pair<QWidget*, const char*>{cbDataSvc, "cbDataSvc"}, {cbMsgAgent, "cbMsgAgent"},
                                 {cbSnmpLogLevel, "cbSnmpLogLevel"}, {cbSnmpLogOutput, "cbSnmpLogOutput"},
                                 {txtPdhWaitTime, "txtPdhWaitTime"}, {txtProcessRefreshTime, "txtProcessRefreshTime"},
                                 {txtRegistryRefreshTime, "txtRegistryRefreshTime"},
                                 {btnGatherLogFiles, "btnGatherLogFiles"}, {btnApply, "btnApply"},
                                 {btnExit, "btnExit"}, {cbNbrDebugging, "cbNbrDebugging"}})
        control->setObjectName(name);
    labelWarning->setObjectName("labelWarning");
    gDiagnostics->setObjectName("gDiagnostics");
    fSettings->setObjectName("fSettings");

    // The tab order, NBR Debugging last.
    QWidget* tabOrder[] = {cbDataSvc, cbMsgAgent, cbSnmpLogLevel, cbSnmpLogOutput, txtPdhWaitTime,
                           txtProcessRefreshTime, txtRegistryRefreshTime, btnGatherLogFiles, btnApply, btnExit,
                           cbNbrDebugging};
    for (size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void frmMain::connectEvents() {
    auto changed = [this] { btnApply->setEnabled(true); };
    for (QComboBox* combo : {cbDataSvc, cbMsgAgent, cbSnmpLogLevel, cbSnmpLogOutput, cbNbrDebugging}) {
        connect(combo, &QComboBox::currentIndexChanged, this, changed);
        combo->installEventFilter(new KeyPressHook(combo, [changed](int) {
            changed();
            return false;
        }));
    }
    for (QLineEdit* box : {txtPdhWaitTime, txtProcessRefreshTime, txtRegistryRefreshTime}) {
        connect(box, &QLineEdit::textChanged, this, changed);
        box->installEventFilter(new KeyPressHook(box, discardedFromTimeBox));
    }
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApply_Click(); });
    connect(btnExit, &QPushButton::clicked, this, [this] { btnExit_Click(); });
    connect(btnGatherLogFiles, &QPushButton::clicked, this, [this] { btnGatherLogFiles_Click(); });
}

void frmMain::Form_Load() {
    btnApply->setEnabled(false);
    labelWarning->setText(
        "This utility is for setting advanced settings for the Orvik Kit.\n"
        "If you are diagnosing a problem, click the Gather Log Files button.\n"
        "If you do not understand what a setting is for, you should not be using this utility!");
    fitTextToPlace(labelWarning);
    SettingsForm form = formFromControls();
    try {
        modMain::loadSettings(form, [this](const std::string& text) { message(text); });
    } catch (const KitError& error) {
        message(error.what(), MsgButtons::OK, MsgIcon::Critical);
        return;  // the program ends
    }
    loaded_ = true;
    showForm(form);
    stored_ = formFromControls();
    // Filling the controls raised their change events.
    btnApply->setEnabled(false);
}

SettingsForm frmMain::formFromControls() const {
    return {cbDataSvc->currentText().toStdString(),
            cbMsgAgent->currentText().toStdString(),
            cbSnmpLogLevel->currentText().toStdString(),
            cbSnmpLogOutput->currentText().toStdString(),
            txtPdhWaitTime->text().toStdString(),
            txtProcessRefreshTime->text().toStdString(),
            txtRegistryRefreshTime->text().toStdString(),
            cbNbrDebugging->currentText().toStdString()};
}

void frmMain::showForm(const SettingsForm& form) {
    // A drop-down list shows only its own items: any other text leaves it without a selection.
    auto select = [](QComboBox* combo, const std::string& text) {
        combo->setCurrentIndex(combo->findText(QString::fromStdString(text), Qt::MatchExactly));
    };
    select(cbDataSvc, form.dataSvc);
    select(cbMsgAgent, form.msgAgent);
    select(cbSnmpLogLevel, form.snmpLogLevel);
    select(cbSnmpLogOutput, form.snmpLogOutput);
    select(cbNbrDebugging, form.nbrDebugging);
    txtPdhWaitTime->setText(QString::fromStdString(form.pdhWaitTime));
    txtProcessRefreshTime->setText(QString::fromStdString(form.processRefreshTime));
    txtRegistryRefreshTime->setText(QString::fromStdString(form.registryRefreshTime));
}

MsgAnswer frmMain::message(const std::string& text, MsgButtons buttons, MsgIcon icon) {
    return seams_.messageBox.show(text, buttons, icon, kTitle);
}

void frmMain::btnApply_Click() {
    if (!btnApply->isEnabled()) return;
    SettingsForm form = formFromControls();
    // Checked before the service is touched, so that a bad input changes nothing.
    if (auto problem = modMain::validateSettings(form)) {
        message(*problem, MsgButtons::OK, MsgIcon::Exclamation);
        return;
    }
    if (message(kRestartQuestion, MsgButtons::YesNo) != MsgAnswer::Yes) return;

    BusyPointer busy;
    btnApply->setEnabled(false);
    if (!seams_.snmpService.stop()) {
        message(kStopFailed);
        btnApply->setEnabled(true);
        return;
    }
    bool saved = modMain::saveSettings(form, stored_);
    if (saved) {
        stored_ = form;
    } else {
        message(kSaveFailed);
        btnApply->setEnabled(true);
    }
    // The service runs again either way; success is told only when everything was saved.
    if (!seams_.snmpService.start()) message(kStartFailed);
    else if (saved) message(kApplied);
}

void frmMain::btnExit_Click() {
    if (btnApply->isEnabled()) {
        MsgAnswer answer = message(kUnsavedQuestion, MsgButtons::YesNoCancel);
        if (answer == MsgAnswer::Cancel) return;
        if (answer == MsgAnswer::Yes) btnApply_Click();
    }
    close();
}

void frmMain::btnGatherLogFiles_Click() {
    BusyPointer busy;
    btnGatherLogFiles->setEnabled(false);
    QProgressDialog progress("Gathering the log files", QString(), 0, 1, this);
    progress.setWindowTitle(kTitle);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    auto gathering = modGatherLogs::gatherLogFiles([&progress](size_t done, size_t total, const std::string& file) {
        progress.setMaximum(static_cast<int>(total));
        progress.setValue(static_cast<int>(done));
        progress.setLabelText(QString::fromStdString("Copying " + file));
        QCoreApplication::processEvents();
    });
    progress.reset();

    std::string report;
    if (gathering.folder.empty()) {
        report = gathering.error;
    } else {
        openFolder(gathering.folder.string(), report);
        if (!gathering.failures.empty()) {
            report += "These files could not be copied:";
            for (const auto& failure : gathering.failures) report += "\r\n" + failure.file + ": " + failure.reason;
        }
    }
    if (!report.empty()) message(report, MsgButtons::OK, MsgIcon::Exclamation);
    btnGatherLogFiles->setEnabled(true);
}

// Opens the folder in the desktop's file manager, not waited for; when that cannot be started, the report
// names the folder instead.
void frmMain::openFolder(const std::string& hostFolder, std::string& report) {
    DWORD error = 0;
    std::string fileManager = win::toUtf8(win::windowsPath(kFileManager));
    if (!seams_.launcher.start({fileManager, hostFolder}, {}, error))
        report = "The log files were gathered in " + hostFolder + "\r\n\r\n";
}
