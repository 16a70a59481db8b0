#include "DisplayCheck.h"

#include <cstdlib>

#include <QGuiApplication>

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

// What chooseQtPlatform asked Qt for.
struct PlatformChoice {
    std::string asked;              // the platforms before the off-screen one; empty when nothing else was
    bool offScreenAdded = false;    // the off-screen platform was put after them, not asked for
};

PlatformChoice& platformChoice() {
    static PlatformChoice choice;
    return choice;
}

// The platforms of the displays the environment names.
std::string displayPlatforms() {
    std::string platforms;
    for (const DisplayVariable& variable : kDisplayVariables)
        if (displayNamedBy(variable)) platforms += (platforms.empty() ? "" : ";") + std::string(variable.platform);
    return platforms;
}

}  // namespace

void chooseQtPlatform() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const std::string asked = chosen && *chosen ? chosen : displayPlatforms();
    if (asked.find(kOffScreen) != std::string::npos) return;  // drawing off screen is asked for already
    platformChoice() = {asked, true};
    setenv("QT_QPA_PLATFORM", (asked.empty() ? std::string(kOffScreen) : asked + ";" + kOffScreen).c_str(), 1);
}

std::optional<std::string> displayLack() {
    const PlatformChoice& choice = platformChoice();
    if (!choice.offScreenAdded || QGuiApplication::platformName() != kOffScreen) return std::nullopt;
    if (choice.asked.empty()) return "No display is named (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    std::string text = "The display cannot be opened (Qt platform " + choice.asked;
    for (const DisplayVariable& variable : kDisplayVariables)
        if (const char* display = displayNamedBy(variable)) text += std::string(", ") + variable.name + "=" + display;
    return text + ")";
}

bool displayAskedFor() { return !platformChoice().asked.empty(); }
