// KitWizard.exe on an X server of its own (Xvfb): on a machine root with the Quenta server installed, it shows
// its welcome page; the screen is saved to <build>/kitwizard_welcome.png. Drawing off screen it answers its boxes
// itself, as a silent run does on a display, and its command line is its own, not Qt's. Where no display can be
// had its pages, and KitSettings.exe, which shares its display check, say so and end.
#include <unistd.h>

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
#include "testsupport/event_log.h"
#include "testsupport/program_run.h"
#include "testsupport/scoped_machine_root.h"
#include "testsupport/virtual_display.h"
#include "win/sync.h"
#include "win/text.h"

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

// A copy of the wizard in its own folder of the machine (the program's folder is its own file's).
fs::path installWizard(const testsupport::ScopedMachineRoot& root) {
    const fs::path folder = root.driveC() / "Program Files" / "Orvik Kit";
    fs::create_directories(folder);
    fs::copy_file(KITWIZARD_EXE, folder / "KitWizard.exe");
    return folder;
}

std::string runLogs(const fs::path& folder) {
    std::string log;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / "LOGS", ec)) log += readFile(entry.path());
    return log;
}

// Runs the program with the arguments, through a launcher (a program on the PATH and its arguments) when one is
// given, in this process's environment less its display and Qt platform, with the "NAME=value" entries of
// `environment` added (a DISPLAY, say); the platform is the program's to choose unless they name one. Killed when it
// still runs after a minute.
testsupport::ProgramRun runWindowed(const fs::path& program, const std::vector<std::string>& arguments,
                                    std::vector<std::string> launcher = {},
                                    const std::vector<std::string>& environment = {}) {
    std::vector<std::string> variables =
        testsupport::environmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<std::string> command = std::move(launcher);
    command.push_back(program.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return testsupport::runProgram(command, variables);
}

// The wizard's exit code so run (128 + the signal when one ended it), or nullopt when it was killed.
std::optional<int> runWizard(const fs::path& folder, const std::vector<std::string>& arguments,
                             std::vector<std::string> launcher = {}, const std::vector<std::string>& environment = {}) {
    return runWindowed(folder / "KitWizard.exe", arguments, std::move(launcher), environment).exitCode;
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
    const fs::path folder = installWizard(root);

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

    const std::string log = runLogs(folder);
    EXPECT_NE(log.find("Quenta Version = 004.000.002.000"), std::string::npos) << log;
    EXPECT_NE(log.find("Exiting  [modMain]Main_0"), std::string::npos) << log;
    // The one failure: no update checker stands beside the wizard.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("ERROR:(") == std::string::npos) continue;
        EXPECT_TRUE(line.find("[frmWelcome]Form_Load)") != std::string::npos &&
                    line.find("Err.Number = 53 Err.Description = File not found: ") != std::string::npos)
            << line;
    }
}

TEST(KitWizardWindowTest, ASilentRunBesideARunningWizardEndsWithItsBoxAnsweredInTheLog) {
    testsupport::ScopedMachineRoot root;
    const fs::path folder = installWizard(root);
    HANDLE running = CreateMutexW(nullptr, FALSE, u"Global\\OrvikKitWizard");  // as the running wizard holds it
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(runWizard(folder, {"-silentuninstall"}), 1);
    CloseHandle(running);
    const std::string log = runLogs(folder);
    EXPECT_NE(log.find("[Seams]messageBox)   Unattended, answered OK: Orvik Kit Wizard: The Tolvex Quenta Orvik Kit "
                       "Wizard is alread running."),
              std::string::npos)
        << log;
}

TEST(KitWizardWindowTest, QtsSwitchesAreTheWizardsToRead) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string logged;
    };
    for (const Case& c : std::vector<Case>{
             // A switch given twice, which Qt would have taken for its own.
             {{"-style", "a", "-style", "b"}, 2, "Unattended, answered OK: Command Line Argument Error: "},
             // Accepted and ignored; without a server the version gate ends the run.
             {{"-platform", "nonesuch"}, 1, "Unattended, answered OK: Not a Quenta Server: "},
         }) {
        SCOPED_TRACE(c.arguments[0]);
        testsupport::ScopedMachineRoot root;
        const fs::path folder = installWizard(root);
        EXPECT_EQ(runWizard(folder, c.arguments, {}, {"QT_QPA_PLATFORM=offscreen"}), c.exitCode);
        const std::string log = runLogs(folder);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// A display that cannot be opened (no X server serves it, as after an ended "ssh -X" session) counts as none: a
// silent run answers its boxes in its log; a run with pages, which need a display, says so and ends with 1.
TEST(KitWizardWindowTest, ADisplayThatCannotBeOpenedCountsAsNone) {
    struct Case {
        std::vector<std::string> arguments;
        std::string logged;
    };
    for (const Case& c : std::vector<Case>{
             // Without a server the version gate ends the run.
             {{"-silentuninstall"}, "Unattended, answered OK: Not a Quenta Server: "},
             {{}, "The display cannot be opened (Qt platform xcb, DISPLAY=:"},
         }) {
        SCOPED_TRACE(c.arguments.empty() ? "with pages" : c.arguments[0]);
        testsupport::ScopedMachineRoot root;
        const fs::path folder = installWizard(root);
        EXPECT_EQ(runWizard(folder, c.arguments, {}, {"DISPLAY=" + testsupport::unservedDisplay()}), 1);
        const std::string log = runLogs(folder);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// Where no display can be had, the wizard's pages (a Quenta server installed, so that they would wait for a person)
// and the settings window say which display they lack, on standard error and in their logs (the wizard's run log,
// the Application event log for the settings tool), and the program ends with 1.
TEST(KitWizardWindowTest, WithoutAUsableDisplayTheWindowedToolsSaySoAndEnd) {
    testsupport::ScopedMachineRoot root;
    quenta::testing::StandIn server;
    ASSERT_EQ(server.installResult(), S_OK);
    const fs::path folder = installWizard(root);
    VirtualDisplay guarded(root.path() / "server.Xauthority");  // admits only clients with its cookie
    ASSERT_FALSE(guarded.display().empty()) << "Xvfb did not start";
    const fs::path session = root.path() / "runtime";  // a session's runtime folder that no compositor serves
    fs::create_directory(session);
    fs::permissions(session, fs::perms::owner_all);
    const std::string unserved = testsupport::unservedDisplay();
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        std::string lack;
    };
    for (const Case& c : std::vector<Case>{
             {"a DISPLAY no X server serves", {"DISPLAY=" + unserved},
              "The display cannot be opened (Qt platform xcb, DISPLAY=" + unserved + ")"},
             {"a display that refuses the client",
              {"DISPLAY=" + guarded.display(), "XAUTHORITY=" + (root.path() / "no.Xauthority").string()},
              "The display cannot be opened (Qt platform xcb, DISPLAY=" + guarded.display() + ")"},
             {"a stale WAYLAND_DISPLAY", {"WAYLAND_DISPLAY=wayland-ended", "XDG_RUNTIME_DIR=" + session.string()},
              "The display cannot be opened (Qt platform wayland, WAYLAND_DISPLAY=wayland-ended)"},
             {"no display named", {}, "No display is named (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
         }) {
        SCOPED_TRACE(c.what);
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(folder / "LOGS", none)) fs::remove(entry.path(), none);
        const testsupport::ProgramRun wizard = runWindowed(folder / "KitWizard.exe", {}, {}, c.environment);
        EXPECT_EQ(wizard.exitCode, 1) << wizard.errors;
        const std::string pagesNeedOne = c.lack + ", and the wizard's pages need one.";
        EXPECT_NE(wizard.errors.find("KitWizard: " + pagesNeedOne), std::string::npos) << wizard.errors;
        const std::string log = runLogs(folder);
        EXPECT_NE(log.find("[Display]displayServesRun) " + pagesNeedOne), std::string::npos) << log;

        const testsupport::ProgramRun settings = runWindowed(KITSETTINGS_EXE, {}, {}, c.environment);
        EXPECT_EQ(settings.exitCode, 1) << settings.errors;
        const std::string windowNeedsOne = c.lack + ", and the settings window needs one.";
        EXPECT_NE(settings.errors.find("KitSettings.exe: " + windowNeedsOne), std::string::npos) << settings.errors;
        const std::vector<std::u16string> events = testsupport::applicationEvents(u"KitSettings");
        const std::string logged = events.empty() ? std::string() : win::toUtf8(events.back());
        EXPECT_TRUE(logged.starts_with(windowNeedsOne)) << logged;
    }
}

// A silent run by a user who may not read the machine's registry says so in its log, with the error, and ends with
// 1, on a display as without one: no box waits for a person.
TEST(KitWizardWindowTest, ASilentRunThatCannotReadTheRegistrySaysSoInItsLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the wizard as another user";
    testsupport::ScopedMachineRoot root;
    quenta::testing::StandIn server;
    ASSERT_EQ(server.installResult(), S_OK);
    const fs::path folder = installWizard(root);
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(folder / "LOGS");
    fs::permissions(folder / "LOGS", fs::perms::all);  // the other user's run log
    // The other user's runtime folder for Qt, inside the machine root.
    const fs::path runtime = root.path() / "runtime-other";
    fs::create_directory(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    fs::permissions(runtime, fs::perms::owner_all);
    VirtualDisplay display;
    ASSERT_FALSE(display.display().empty()) << "Xvfb did not start";
    const std::string said = "The registry cannot be read.  Error = 5 (Access is denied.)";
    for (const std::string& screen : {std::string(), display.display()})
        for (const char* run : {"-silentconfigure", "-silentuninstall"}) {
            SCOPED_TRACE(std::string(run) + (screen.empty() ? " without a display" : " on a display"));
            std::error_code none;
            for (const auto& entry : fs::directory_iterator(folder / "LOGS", none)) fs::remove(entry.path(), none);
            EXPECT_EQ(runWizard(folder, {run},
                                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                                 "XDG_RUNTIME_DIR=" + runtime.string()},
                                screen.empty() ? std::vector<std::string>{} : std::vector{"DISPLAY=" + screen}),
                      1);
            const std::string log = runLogs(folder);
            EXPECT_NE(log.find("   ERROR:(" + std::string(45 - 13, ' ') + "[modMain]Main)   " + said), std::string::npos)
                << log;
            EXPECT_NE(log.find("   ERROR:(" + std::string(45 - 17, ' ') +
                               "[Seams]messageBox)   Unattended, answered OK: Registry Not Readable: " + said),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("Quenta Version not detected"), std::string::npos) << log;
        }
}

}  // namespace
