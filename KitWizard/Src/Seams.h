// The wizard's ways out to the person and the machine, replaceable so that tests script them:
// message boxes, program launches, the clock, the free-space query, the program's end, the configuration
// and uninstallation drivers, the machine's restart and the help viewer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Launcher.h"
#include "MessageBox.h"

class QTextEdit;
class QWidget;

class IClock {
public:
    virtual ~IClock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
};

struct DiskSpace {
    uint64_t availableToCaller = 0;
    uint64_t total = 0;
    uint64_t totalFree = 0;
};

class IDiskSpace {
public:
    virtual ~IDiskSpace() = default;
    // The space of the file system that holds the folder (Windows path); nullopt when it cannot be asked.
    virtual std::optional<DiskSpace> query(const std::string& folder) = 0;
};

class IProgramEnd {
public:
    virtual ~IProgramEnd() = default;
    [[noreturn]] virtual void end(int exitCode) = 0;
};

// The two drivers the progress page runs.
class IDrivers {
public:
    virtual ~IDrivers() = default;
    virtual bool configure(QTextEdit* box, bool nbrOption) = 0;
    virtual bool uninstall(QTextEdit* box) = 0;
};

class IRestart {
public:
    virtual ~IRestart() = default;
    // Asks the machine to restart.
    virtual void restart() = 0;
};

class IHelpViewer {
public:
    virtual ~IHelpViewer() = default;
    // Shows the help file (Windows path) for the owner window; the viewer's window id, 0 when it shows nothing.
    virtual long long show(const std::string& file, QWidget* owner) = 0;
};

struct Seams {
    IMessageBox* messageBox;
    ILauncher* launcher;
    IClock* clock;
    IDiskSpace* diskSpace;
    IProgramEnd* programEnd;
    IDrivers* drivers;
    IRestart* restart;
    IHelpViewer* helpViewer;
};

// Where no display can show a box (the platform draws off screen), and in a silent run for a box with OK alone,
// the real message box shows nothing: it logs its text at the level of its icon and answers Cancel, No when it
// asks yes or no, OK when that is its only button.
bool displayAvailable();

// The seams in use; the real ones until a test replaces them.
Seams& seams();

// Ends the program at once, as the platform's end statement does.
[[noreturn]] void EndProgram(int exitCode);
