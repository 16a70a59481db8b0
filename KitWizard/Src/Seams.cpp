#include "Seams.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <QGuiApplication>
#include <QProcess>

#include "HelpBrowser.h"
#include "classLog.h"
#include "modMain.h"
#include "win/files.h"
#include "win/text.h"

namespace {

// The log line of a box answered without a person: an error box is an error, a warning a warning.
int levelOf(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Critical: return LogError;
        case MsgIcon::Exclamation: return Warning;
        default: return Info;
    }
}

// The wizard's boxes: a person answers them where a display shows them, the log answers the others. A silent run
// tells a person nothing: its boxes that only tell (OK alone) go to the log too, and only its questions (whether
// a service was stopped by hand) wait for an answer.
class WizardMessageBox : public QtMessageBox {
public:
    MsgAnswer show(const std::string& text, MsgButtons buttons, MsgIcon icon, const std::string& title) override {
        const bool tellsOnly = buttons == MsgButtons::OK;
        if (displayAvailable() && !(tellsOnly && modMain::silentRun()))
            return QtMessageBox::show(text, buttons, icon, title);
        const MsgAnswer answer = tellsOnly                      ? MsgAnswer::OK
                                 : buttons == MsgButtons::YesNo ? MsgAnswer::No
                                                                : MsgAnswer::Cancel;
        const char* said = answer == MsgAnswer::OK ? "OK" : answer == MsgAnswer::No ? "No" : "Cancel";
        g_objLog().log(std::string("Unattended, answered ") + said + ": " + title + ": " + text, levelOf(icon),
                       "[Seams]messageBox");
        return answer;
    }
};

class SystemClock : public IClock {
public:
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

class PlatformDiskSpace : public IDiskSpace {
public:
    std::optional<DiskSpace> query(const std::string& folder) override {
        ULARGE_INTEGER available{}, total{}, free{};
        std::u16string path = win::toUtf16(folder);
        if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) return std::nullopt;
        return DiskSpace{available.QuadPart, total.QuadPart, free.QuadPart};
    }
};

class ProcessEnd : public IProgramEnd {
public:
    [[noreturn]] void end(int exitCode) override {
        g_objLog().flush();
        std::fflush(nullptr);
        std::_Exit(exitCode);  // as the end statement: no unload handlers run
    }
};

class ModMainDrivers : public IDrivers {
public:
    bool configure(QTextEdit* box, bool nbrOption) override { return modMain::performConfiguration(box, nbrOption); }
    bool uninstall(QTextEdit* box) override { return modMain::performUninstallation(box); }
};

// The host's service manager restarts the machine; the kit's services stop on the way down.
class SystemRestart : public IRestart {
public:
    void restart() override {
        if (!QProcess::startDetached("systemctl", {"reboot"}))
            throw std::runtime_error("The machine's restart could not be requested.");
    }
};

}  // namespace

bool displayAvailable() {
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != "offscreen" && platform != "minimal";
}

Seams& seams() {
    static WizardMessageBox messageBox;
    static PlatformLauncher launcher;
    static SystemClock clock;
    static PlatformDiskSpace diskSpace;
    static ProcessEnd programEnd;
    static ModMainDrivers drivers;
    static SystemRestart restart;
    static HelpBrowser helpViewer;
    static Seams current{&messageBox, &launcher, &clock, &diskSpace, &programEnd, &drivers, &restart, &helpViewer};
    return current;
}

void EndProgram(int exitCode) {
    seams().programEnd->end(exitCode);
    std::abort();  // an end that returns has broken its contract
}
