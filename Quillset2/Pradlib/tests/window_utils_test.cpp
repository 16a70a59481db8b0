// The window utilities on offscreen Qt widgets.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "WindowUtils.h"

namespace {

QApplication& application() {
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "pradlib_windows_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *instance;
}

class WindowUtils : public ::testing::Test {
protected:
    WindowUtils() { application(); }
};

TEST_F(WindowUtils, ScreenRectangleStartsAtTheOrigin) {
    EXPECT_EQ(GetScreenRect(), QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->geometry().size()));
}

TEST_F(WindowUtils, PlacedWindowsStayWithinTheirReference) {
    const QSize screen = GetScreenRect().size();
    QWidget reference;
    reference.setGeometry(50, 40, 300, 200);
    struct Row {
        int xNumerator, xDenominator, yNumerator, yDenominator;
        const QWidget* reference;
        QPoint position;
    } rows[] = {
        {1, 2, 1, 2, nullptr, {screen.width() / 2 - 100, screen.height() / 2 - 50}},
        {1, 1, 1, 1, nullptr, {screen.width() - 200, screen.height() - 100}},  // kept on the screen
        {0, 1, 0, 1, nullptr, {0, 0}},                                        // not before its origin
        {1, 2, 1, 2, &reference, {50, 50}},  // counted from the screen's origin, not the reference's
        {1, 1, 1, 1, &reference, {100, 100}},
    };
    for (const Row& row : rows) {
        QWidget window;
        window.resize(200, 100);
        PlaceWindow(window, row.xNumerator, row.xDenominator, row.yNumerator, row.yDenominator, row.reference);
        EXPECT_EQ(window.pos(), row.position) << row.xNumerator << "/" << row.xDenominator;
        EXPECT_EQ(window.size(), QSize(200, 100));
    }
}

TEST_F(WindowUtils, AFrameFitsItsWindowAndMenu) {
    QWidget frame;
    frame.setGeometry(100, 100, 400, 300);
    QWidget view(&frame);
    view.setGeometry(10, 20, 200, 100);
    frame.show();
    FitFrameToWindow(view, false);
    EXPECT_EQ(frame.geometry(), QRect(110, 120, 200, 100));
    FitFrameToWindow(frame, false);  // a frame itself: nothing
    EXPECT_EQ(frame.geometry(), QRect(110, 120, 200, 100));

    QMainWindow main;
    main.menuBar()->addMenu("File");
    main.setGeometry(100, 100, 400, 300);
    QWidget central;
    main.setCentralWidget(&central);
    main.show();
    const QPoint at = central.mapToGlobal(QPoint(0, 0));
    const QSize size = central.size();
    const int menu = main.menuBar()->sizeHint().height();
    FitFrameToWindow(central, true);
    EXPECT_EQ(main.geometry(), QRect(at.x(), at.y() - menu, size.width(), size.height() + menu));
    main.takeCentralWidget();
}

TEST_F(WindowUtils, TheParentHearsTheControlsIdentifierAndCode) {
    struct Parent : QWidget {
        bool event(QEvent* event) override {
            if (event->type() != CommandEvent::eventType()) return QWidget::event(event);
            auto* command = static_cast<CommandEvent*>(event);
            heard.push_back({command->controlId(), command->notificationCode(), command->control(), command->wParam()});
            return true;
        }
        struct Heard {
            WORD id, code;
            QWidget* control;
            WPARAM wParam;
        };
        std::vector<Heard> heard;
    } parent;
    QPushButton button(&parent);
    button.setProperty(kControlIdProperty, 1001);
    NotifyParent(button, 5);
    QPushButton unnamed(&parent);
    NotifyParent(unnamed, 0);
    ASSERT_EQ(parent.heard.size(), 2u);
    EXPECT_EQ(parent.heard[0].id, 1001);
    EXPECT_EQ(parent.heard[0].code, 5);
    EXPECT_EQ(parent.heard[0].control, &button);
    EXPECT_EQ(parent.heard[0].wParam, WPARAM{0x000503E9});
    EXPECT_EQ(parent.heard[1].id, 0);
    EXPECT_EQ(parent.heard[1].control, &unnamed);
}

}  // namespace
