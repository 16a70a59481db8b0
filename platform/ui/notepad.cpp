// notepad.exe <file>: shows a text file of the machine (Windows path) in a maximized window, read-only.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>

#include "win/files.h"
#include "win/text.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.setLineWrapMode(QPlainTextEdit::NoWrap);
    view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (argc > 1) {
        // The raw argument, kept for the title and as the fallback file name.
        const QString name = QString::fromLocal8Bit(argv[1]);
        auto host = win::hostPath(win::toUtf16(argv[1]));
        // When the argument has no host path, it is opened as given.
        QFile file(host ? QString::fromStdString(host->string()) : name);
        // The bytes are read as UTF-8; when opening fails, the view shows Qt's error text instead.
        if (file.open(QIODevice::ReadOnly)) view.setPlainText(QString::fromUtf8(file.readAll()));
        else view.setPlainText(file.errorString());
        // The title is the last backslash-separated part, so C:\docs\notes.txt is titled
        // notes.txt.
        view.setWindowTitle(QFileInfo(name.section('\\', -1)).fileName());
    }
    view.showMaximized();
    return application.exec();
}
