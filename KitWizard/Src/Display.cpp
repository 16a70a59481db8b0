#include "Display.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include <QGuiApplication>

#include "App.h"
#include "classLog.h"
#include "modMain.h"

namespace {

constexpr const char* kOffScreen = "offscreen";

// The variables that name a display, each with the platform that draws on it.
struct DisplayVariable {
    const char* name;
    const char* platform;
};
constexpr DisplayVariable kDisplayVariables[] = {{"DISPLAY", "xcb"}, {"WAYLAND_DISPLAY", "wayland"}};

// The variable's value; null when it is unset or empty.
const char* displayNamedBy(const DisplayVariable& variable) {
    const char* value = std::getenv(variable.name);
    return value && *value ? value : nullptr;
}

// The platforms asked for before the off-screen one; empty when nothing else was.
std::string& platformsAskedFor() {
    static std::string platforms;
    return platforms;
}

// The platforms of the displays the environment names.
std::string displayPlatforms() {
    std::string platforms;
    for (const DisplayVariable& variable : kDisplayVariables)
        if (displayNamedBy(variable)) platforms += (platforms.empty() ? "" : ";") + std::string(variable.platform);
    return platforms;
}

// What was asked for and could not be opened, as the log names it.
std::string unopenedDisplay() {
    std::string text = "The display cannot be opened (Qt platform " + platformsAskedFor();
    for (const DisplayVariable& variable : kDisplayVariables)
        if (const char* display = displayNamedBy(variable)) text += std::string(", ") + variable.name + "=" + display;
    return text + ")";
}

}  // namespace

void chooseQtPlatform() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const std::string asked = chosen && *chosen ? chosen : displayPlatforms();
    if (asked.find(kOffScreen) != std::string::npos) return;  // drawing off screen is asked for already
    platformsAskedFor() = asked;
    setenv("QT_QPA_PLATFORM", (asked.empty() ? std::string(kOffScreen) : asked + ";" + kOffScreen).c_str(), 1);
}

bool displayServesRun() {
    if (platformsAskedFor().empty() || QGuiApplication::platformName() != kOffScreen) return true;
    const std::string label = procLabel("Display", "displayServesRun");
    if (modMain::silentRun()) {
        g_objLog().log(unopenedDisplay() + ": the run goes on without one.", Info, label);
        return true;
    }
    const std::string refusal = unopenedDisplay() + ", and the wizard's pages need one.  Run it where a display "
                                "can be opened, or with -silentconfigure or -silentuninstall, which need none.";
    g_objLog().log(refusal, LogError, label);
    std::cerr << App().exeName << ": " << refusal << "\n";
    return false;
}
