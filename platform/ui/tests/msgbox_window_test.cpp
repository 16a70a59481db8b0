// msgbox.exe on an X server of the test's own (Xvfb): a caption or a text that reads like one of Qt's own
// switches is shown as given. Each box is saved to <build>/msgbox_<n>.png.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "testsupport/virtual_display.h"
#include "testsupport/x_windows.h"
#include "win/ui.h"

namespace {

using namespace std::chrono_literals;

// The window's pixels as the screen shows them.
QImage onScreen(WId window) { return QGuiApplication::primaryScreen()->grabWindow(window).toImage(); }

TEST(MessageBoxWindow, ShowsCaptionAndTextThatLookLikeQtSwitches) {
    testsupport::VirtualDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "ui_window_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    xcb_connection_t* connection = xcb_connect(display.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));

    struct Case {
        std::string caption, text;
    } cases[] = {
        {"-style", "Disk full"},  // Qt's switch would take the text for a style's name
        {"Quenta", "-reverse"},   // Qt's switch would lay the box out right to left
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption + " / " + c.text);
        // What the box must look like: a box of this process with the same icon, caption, text and button.
        QImage expected;
        {
            QMessageBox reference(QMessageBox::Critical, QString::fromStdString(c.caption),
                                  QString::fromStdString(c.text));
            reference.addButton("OK", QMessageBox::AcceptRole);
            reference.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&reference));
            QTest::qWait(300);
            expected = onScreen(reference.winId());
        }
        QTest::qWait(100);

        testsupport::Child box({MSGBOX_EXE, std::to_string(MB_OK | MB_ICONERROR), c.caption, c.text});
        ASSERT_GT(box.pid(), 0);
        xcb_window_t window = 0;
        for (auto until = std::chrono::steady_clock::now() + 30s; !window && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(100ms);
            window = testsupport::windowTitled(connection, c.caption);
        }
        if (!window) {
            ADD_FAILURE() << "no window titled " << c.caption;
            continue;
        }
        std::this_thread::sleep_for(500ms);  // drawn
        const QImage shown = onScreen(window);
        const auto picture = std::filesystem::path(std::getenv("ORVIK_BUILD_DIR")) /
                             ("msgbox_" + std::to_string(++number) + ".png");
        shown.save(QString::fromStdString(picture.string()));
        EXPECT_EQ(shown.size(), expected.size()) << picture;
        EXPECT_TRUE(shown == expected) << picture;
    }
    xcb_disconnect(connection);
}

}  // namespace
