// KitSettings.exe on an X server of its own (Xvfb): the window appears on the screen, which is saved to
// <build>/kitsettings_window.png.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

#include "testsupport/scoped_machine_root.h"
#include "testsupport/virtual_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Change {
    int pixels = 0;   // sampled pixels that differ from the empty screen
    int colours = 0;  // colours among them
    int dark = 0;     // dark ones among them (text)
};

// Every second pixel of every second row compared with the screen before the window was there.
Change changeFrom(const QImage& before, const QImage& after) {
    Change change;
    std::set<QRgb> colours;
    for (int y = 0; y < after.height(); y += 2)
        for (int x = 0; x < after.width(); x += 2) {
            QRgb pixel = after.pixel(x, y);
            if (pixel == before.pixel(x, y)) continue;
            ++change.pixels;
            colours.insert(pixel);
            if (qGray(pixel) < 80) ++change.dark;
        }
    change.colours = static_cast<int>(colours.size());
    return change;
}

TEST(KitSettingsScreenTest, TheWindowIsShown) {
    testsupport::ScopedMachineRoot root;
    testsupport::VirtualDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "kitsettings_screen_tests";
    static char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    const QImage empty = application.primaryScreen()->grabWindow(0).toImage();

    testsupport::Child settings({KITSETTINGS_EXE});
    ASSERT_GT(settings.pid(), 0);
    // The window is 435 by 230 pixels: a quarter of them sampled, most of them changed.
    const int windowSamples = 435 * 230 / 4;
    QImage screen;
    Change change;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(settings.running()) << "KitSettings.exe ended";
        screen = application.primaryScreen()->grabWindow(0).toImage();
        change = changeFrom(empty, screen);
        if (change.pixels > windowSamples / 2 && change.colours > 8 && change.dark > 50) break;
    }
    const fs::path picture = fs::path(std::getenv("ORVIK_BUILD_DIR")) / "kitsettings_window.png";
    screen.save(QString::fromStdString(picture.string()));
    EXPECT_GT(change.pixels, windowSamples / 2) << picture;
    EXPECT_GT(change.colours, 8) << picture;
    EXPECT_GT(change.dark, 50) << picture;
}

}  // namespace
