// KitWizard.exe on an X server of its own (Xvfb): on a machine root with the Quenta server installed, it shows
// its welcome page; the screen is saved to <build>/kitwizard_welcome.png.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

#include "quenta/standin.h"
#include "testsupport/scoped_machine_root.h"
#include "testsupport/virtual_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::VirtualDisplay;

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The welcome page: a large white panel with dark text on it, not one colour.
bool showsAPage(const QImage& image, int& colours) {
    std::set<QRgb> seen;
    int white = 0, dark = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            QRgb pixel = image.pixel(x, y);
            seen.insert(pixel);
            if (qGray(pixel) > 250) ++white;
            if (qGray(pixel) < 80) ++dark;
        }
    colours = static_cast<int>(seen.size());
    return colours > 8 && white > 20000 && dark > 100;
}

TEST(KitWizardWindowTest, TheWelcomePageIsShown) {
    testsupport::ScopedMachineRoot root;
    quenta::testing::StandIn server;
    ASSERT_EQ(server.installResult(), S_OK);
    const fs::path folder = root.driveC() / "Program Files" / "Orvik Kit";
    fs::create_directories(folder);
    fs::copy_file(KITWIZARD_EXE, folder / "KitWizard.exe");  // a copy: the program's folder is its own file's

    VirtualDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LANG", "C", 1);
    Child wizard({(folder / "KitWizard.exe").string()});
    ASSERT_GT(wizard.pid(), 0);

    static int argc = 1;
    static char name[] = "kitwizard_window_tests";
    static char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    QImage screen;
    int colours = 0;
    bool shown = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !shown && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(wizard.running()) << "KitWizard.exe ended";
        screen = application.primaryScreen()->grabWindow(0).toImage();
        shown = showsAPage(screen, colours);
    }
    const fs::path picture = fs::path(std::getenv("ORVIK_BUILD_DIR")) / "kitwizard_welcome.png";
    screen.save(QString::fromStdString(picture.string()));
    EXPECT_TRUE(shown) << "the screen has " << colours << " colours; see " << picture;

    std::string log;
    for (const auto& entry : fs::directory_iterator(folder / "LOGS")) log += readFile(entry.path());
    EXPECT_NE(log.find("Quenta Version = 004.000.002.000"), std::string::npos) << log;
    EXPECT_NE(log.find("Exiting  [modMain]Main_0"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

}  // namespace
