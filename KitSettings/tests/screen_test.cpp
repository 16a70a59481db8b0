// KitSettings.exe on an X server of its own (Xvfb): its window, and its error box for a user without the
// registry; each screen is saved to a picture in <build>.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

#include "testsupport/scoped_machine_root.h"
#include "testsupport/virtual_display.h"
#include "testsupport/x_windows.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::closeWindow;
using testsupport::windowTitled;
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

// A machine root, an X server of its own and this process's application on it.
class KitSettingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", display.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "kitsettings_screen_tests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    QImage screen() const { return application->primaryScreen()->grabWindow(0).toImage(); }
    static fs::path picture(const char* name) { return fs::path(std::getenv("ORVIK_BUILD_DIR")) / name; }

    testsupport::ScopedMachineRoot root;
    testsupport::VirtualDisplay display;
    std::unique_ptr<QGuiApplication> application;
};

TEST_F(KitSettingsScreenTest, TheWindowIsShown) {
    const QImage empty = screen();

    testsupport::Child settings({KITSETTINGS_EXE});
    ASSERT_GT(settings.pid(), 0);
    // The window is 435 by 230 pixels: a quarter of them sampled, most of them changed.
    const int windowSamples = 435 * 230 / 4;
    QImage shown;
    Change change;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(settings.running()) << "KitSettings.exe ended";
        shown = screen();
        change = changeFrom(empty, shown);
        if (change.pixels > windowSamples / 2 && change.colours > 8 && change.dark > 50) break;
    }
    const fs::path saved = picture("kitsettings_window.png");
    shown.save(QString::fromStdString(saved.string()));
    EXPECT_GT(change.pixels, windowSamples / 2) << saved;
    EXPECT_GT(change.colours, 8) << saved;
    EXPECT_GT(change.dark, 50) << saved;
}

// Started by a user who cannot read the registry (its store is root's alone), the program shows the error's
// text in a box and ends with 1 once the box is closed. The screen is saved to
// <build>/kitsettings_key_error.png.
TEST_F(KitSettingsScreenTest, AUserWhoCannotReadTheRegistryIsToldAndTheProgramEnds) {

    std::vector<std::string> arguments{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KITSETTINGS_EXE};
    std::vector<char*> words;
    for (auto& argument : arguments) words.push_back(argument.data());
    words.push_back(nullptr);
    pid_t settings = 0;
    ASSERT_EQ(posix_spawnp(&settings, words[0], nullptr, nullptr, words.data(), environ), 0);

    xcb_connection_t* connection = xcb_connect(display.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    xcb_window_t box = 0;
    int status = 0;
    bool ended = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !box && !ended && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(200ms);
        box = windowTitled(connection, "KitSettings");
        ended = waitpid(settings, &status, WNOHANG) == settings;
    }
    ASSERT_FALSE(ended) << "ended without a box, status " << status;
    ASSERT_NE(box, 0u) << "no box";
    std::this_thread::sleep_for(500ms);  // drawn
    screen().save(QString::fromStdString(picture("kitsettings_key_error.png").string()));

    closeWindow(connection, box);
    for (auto until = std::chrono::steady_clock::now() + 30s; !ended && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        ended = waitpid(settings, &status, WNOHANG) == settings;
    }
    xcb_disconnect(connection);
    if (!ended) {
        kill(settings, SIGKILL);
        waitpid(settings, &status, 0);
    }
    ASSERT_TRUE(ended) << "still running after the box was closed";
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
