#include "Seams.h"

#include <cstdio>
#include <cstdlib>

#include <QMessageBox>

#include "classLog.h"
#include "win/files.h"
#include "win/text.h"

namespace {

class QtMessageBox : public IMessageBox {
public:
    MsgAnswer show(const std::string& text, MsgButtons buttons, MsgIcon icon, const std::string& title) override {
        QMessageBox box;
        box.setWindowTitle(QString::fromStdString(title));
        box.setText(QString::fromStdString(text).replace("\r\n", "\n"));
        switch (icon) {
            case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
            case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
            case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
            case MsgIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
        }
        switch (buttons) {
            case MsgButtons::OK: box.setStandardButtons(QMessageBox::Ok); break;
            case MsgButtons::OKCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
            case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        }
        switch (box.exec()) {
            case QMessageBox::Cancel: return MsgAnswer::Cancel;
            case QMessageBox::Yes: return MsgAnswer::Yes;
            case QMessageBox::No: return MsgAnswer::No;
            default: return MsgAnswer::OK;
        }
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

}  // namespace

Seams& seams() {
    static QtMessageBox messageBox;
    static PlatformLauncher launcher;
    static SystemClock clock;
    static PlatformDiskSpace diskSpace;
    static ProcessEnd programEnd;
    static Seams current{&messageBox, &launcher, &clock, &diskSpace, &programEnd};
    return current;
}

void EndProgram(int exitCode) { seams().programEnd->end(exitCode); }
