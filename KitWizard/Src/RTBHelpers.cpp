#include "RTBHelpers.h"

#include <QTextCursor>
#include <QTextEdit>

#include "classLog.h"

namespace RTBHelpers {

void appendColoredText(QTextEdit* box, std::string& text, long colour) {
    if (box) {
        box->setUpdatesEnabled(false);
        QTextCursor cursor(box->document());
        cursor.movePosition(QTextCursor::End);
        QTextCharFormat format;
        format.setForeground(QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                                    static_cast<int>((colour >> 16) & 0xFF)));
        cursor.insertText(QString::fromStdString(text).replace("\r\n", "\n"), format);
        box->setUpdatesEnabled(true);
        box->repaint();
    }
    if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    const int level = colour == kRed ? LogError : colour == kOrange ? Warning : Info;
    g_objLog().log(text, level, "");
}

}  // namespace RTBHelpers
