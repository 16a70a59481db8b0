#include "WindowUtils.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include <algorithm>

CommandEvent::CommandEvent(WORD controlId, WORD notificationCode, QWidget* control)
    : QEvent(eventType()), controlId_(controlId), notificationCode_(notificationCode), control_(control) {}

QEvent::Type CommandEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QRect GetScreenRect() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QRect(QPoint(0, 0), screen->geometry().size()) : QRect();
}

void PlaceWindow(QWidget& window, int xNumerator, int xDenominator, int yNumerator, int yDenominator,
                 const QWidget* reference) {
    if (xDenominator == 0 || yDenominator == 0) return;
    const QSize area = reference ? reference->frameGeometry().size() : GetScreenRect().size();
    const QSize size = window.frameGeometry().size();
    auto place = [](int extent, int numerator, int denominator, int own) {
        int position = static_cast<int>(static_cast<long long>(extent) * numerator / denominator) - own / 2;
        return std::max(0, std::min(position, extent - own));
    };
    window.move(place(area.width(), xNumerator, xDenominator, size.width()),
                place(area.height(), yNumerator, yDenominator, size.height()));
}

void FitFrameToWindow(QWidget& window, bool hasMenu) {
    QWidget* frame = window.window();
    if (frame == &window) return;
    QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
    if (hasMenu) {
        if (auto* menu = frame->findChild<QMenuBar*>(); menu && menu->parentWidget() == frame)
            inside.setTop(inside.top() - menu->sizeHint().height());
    }
    frame->setGeometry(inside);
}

void NotifyParent(QWidget& control, WORD notificationCode) {
    QWidget* parent = control.parentWidget();
    if (!parent) return;
    CommandEvent command(static_cast<WORD>(control.property(kControlIdProperty).toInt()), notificationCode, &control);
    QCoreApplication::sendEvent(parent, &command);
}
