// Window utilities over Qt widgets: the screen's rectangle, placing a window, fitting a frame to a window
// and a control's command notification to its parent. Only window programs link them (pradlib_windows).
#pragma once

#include <QEvent>
#include <QRect>

#include "win/base.h"

class QWidget;

// The dynamic property that holds a control's identifier (an int) for its command notifications.
constexpr char kControlIdProperty[] = "controlId";

// What a control's parent receives from NotifyParent: the control's identifier, the notification code and
// the control, and both words together as a command's wParam.
class CommandEvent : public QEvent {
public:
    CommandEvent(WORD controlId, WORD notificationCode, QWidget* control);
    static QEvent::Type eventType();

    WORD controlId() const { return controlId_; }
    WORD notificationCode() const { return notificationCode_; }
    QWidget* control() const { return control_; }
    WPARAM wParam() const { return MAKELONG(controlId_, notificationCode_); }

private:
    WORD controlId_;
    WORD notificationCode_;
    QWidget* control_;
};

// 0, 0, the primary screen's width and height.
QRect GetScreenRect();

// Puts the window's centre at xNumerator/xDenominator of the reference's width and yNumerator/yDenominator
// of its height, counted from the screen's origin (the reference is the other window's frame, or the
// screen); then its right and bottom edges are kept within the reference's width and height, and a
// position below 0 becomes 0. Its size and stacking order stay, and it is not activated.
void PlaceWindow(QWidget& window, int xNumerator, int xDenominator, int yNumerator, int yDenominator,
                 const QWidget* reference = nullptr);

// Moves the window's frame (its top-level window) so that the frame's inside covers the window's
// rectangle on the screen, with room for the frame's menu bar above it when asked. Nothing for a window
// that is a frame itself.
void FitFrameToWindow(QWidget& window, bool hasMenu);

// Sends the control's parent a CommandEvent with the control's identifier (kControlIdProperty, 0 when it
// has none) and the notification code.
void NotifyParent(QWidget& control, WORD notificationCode);
