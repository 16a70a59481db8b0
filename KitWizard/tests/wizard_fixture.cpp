#include "wizard_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QApplication>

#include "App.h"
#include "RegistryAPI.h"
#include "classLog.h"
#include "WizardPages.h"
#include "modAboutBox.h"
#include "modLocalize.h"
#include "modMain.h"
#include "win/files.h"
#include "win/text.h"

void ensureApplication() {
    if (QCoreApplication::instance()) return;  // a test made its own
    // The lambda runs once per process, and the application it makes is kept for the rest of the
    // process.
    static QApplication* application = [] {
        // This must be set before the QApplication is built so that Qt picks the offscreen
        // platform and needs no display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // argc and argv are static because QApplication keeps using them for as long as it lives.
        static int argc = 1;
        static char name[] = "kitwizard_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)application;
}

WizardTest::WizardTest() : saved_(seams()) {
    setenv("TZ", "UTC", 1);
    tzset();
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C", 1);
    std::filesystem::create_directories(programFolder());
    AppInfo& app = App();
    app.path = kProgramFolder;
    app.exeName = "KitWizard";
    app.major = 1;
    app.minor = 0;
    app.revision = 0;
    app.commandLine.clear();
    Seams& current = seams();
    current.messageBox = &boxes_;
    current.clock = &clock_;
    current.diskSpace = &disk_;
    current.programEnd = &end_;
    // The log and language are reset here as well, so nothing left over from an earlier test
    // carries into this one.
    newRun();
}

WizardTest::~WizardTest() {
    newRun();
    modAboutBox::unloadAboutBox();
    unloadPages();
    // The handle is closed so that the next test's wizard can take the single instance again.
    if (modMain::g_hSingleInstance) CloseHandle(modMain::g_hSingleInstance);
    modMain::g_hSingleInstance = nullptr;
    seams() = saved_;
}

void WizardTest::newRun() {
    g_objLogRelease();
    modLocalize::resetLanguage();
}

void WizardTest::setArguments(const std::string& commandLine) { App().commandLine = commandLine; }

std::string WizardTest::logText() const {
    auto file = win::hostPath(win::toUtf16(g_objLog().strLogFile));
    // When the log file has no host path, the text is empty.
    if (!file) return {};
    std::ifstream in(*file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> WizardTest::logLines() const {
    std::vector<std::string> lines;
    std::istringstream in(logText());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void WizardTest::setServerVersion(std::optional<uint32_t> versionNumber, std::optional<uint32_t> buildNumber) {
    const char* key = "SOFTWARE\\Keldrin";
    RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key);
    auto set = [&](const char* name, std::optional<uint32_t> value) {
        // The value is stored as a signed 32-bit long: 4000000000 becomes -294967296. A nullopt
        // deletes the value instead, so a missing version can be tested.
        if (value) RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, key, name, RegistryAPI::kLong, static_cast<int32_t>(*value));
        else RegistryAPI::DeleteRegValue(HKEY_LOCAL_MACHINE, key, name);
    };
    set("Version Number", versionNumber);
    set("Build Number", buildNumber);
}
