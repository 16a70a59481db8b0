// KitSettings.exe on an X server of its own (Xvfb): its window, and its error box for a user without the
// registry; each screen is saved to a picture in <build>.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

extern char** environ;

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

// The top-level window on the display whose title is the text; 0 while there is none.
xcb_window_t windowTitled(xcb_connection_t* connection, const std::string& title) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_window_t found = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) return 0;
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_property_reply_t* name = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        if (name && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                xcb_get_property_value_length(name)) == title)
            found = children[i];
        std::free(name);
    }
    std::free(tree);
    return found;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

// Asks the window to close, as a window manager's close button does.
void closeWindow(xcb_connection_t* connection, xcb_window_t window) {
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = window;
    close.type = atom(connection, "WM_PROTOCOLS");
    close.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    close.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
    xcb_flush(connection);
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
