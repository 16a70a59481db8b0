// msgbox.exe <type> <caption> <text>: the window of a message box; the exit code is the ID of the button
// chosen. Escape chooses Cancel, or OK in a box of one button; a window closed otherwise answers its default.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>

#include "win/ui.h"

namespace {

const char* ButtonText(int id) {
    switch (id) {
        case IDCANCEL: return "Cancel";
        case IDABORT: return "&Abort";
        case IDRETRY: return "&Retry";
        case IDIGNORE: return "&Ignore";
        case IDYES: return "&Yes";
        case IDNO: return "&No";
        default: return "OK";
    }
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return QMessageBox::Critical;
        case MB_ICONQUESTION: return QMessageBox::Question;
        case MB_ICONEXCLAMATION: return QMessageBox::Warning;
        case MB_ICONASTERISK: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 0;
    // Caption and text are the caller's: Qt is given none of them to take for its own switches.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    auto type = static_cast<UINT>(std::strtoul(argv[1], nullptr, 10));
    QMessageBox box(IconOf(type), QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
    int count = 0;
    const int* buttons = win::messageBoxButtons(type, &count);
    int answer = win::defaultMessageBoxAnswer(type);
    QPushButton* escape = nullptr;
    for (int i = 0; i < count; ++i) {
        QPushButton* button = box.addButton(ButtonText(buttons[i]), QMessageBox::AcceptRole);
        QObject::connect(button, &QPushButton::clicked, [&answer, id = buttons[i]] { answer = id; });
        if (buttons[i] == answer) box.setDefaultButton(button);
        if (buttons[i] == IDCANCEL || count == 1) escape = button;
    }
    if (escape) box.setEscapeButton(escape);
    box.exec();
    return answer;
}
