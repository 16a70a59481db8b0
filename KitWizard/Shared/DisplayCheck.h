// The display a windowed kit program draws on: the one its environment names, tried before the off-screen
// platform, so that a program whose display cannot be opened, or which has none, goes on to say so.
#pragma once

#include <optional>
#include <string>

// Before the application object is made: asks Qt for the platform the environment names (QT_QPA_PLATFORM's own
// value, else X's for DISPLAY and Wayland's for WAYLAND_DISPLAY), followed by the off-screen one, which Qt takes
// when none before it starts. A QT_QPA_PLATFORM that asks for off-screen drawing is left as it is.
void chooseQtPlatform();

// After the application object is made: nullopt when the program draws where it was asked to (on a display, or
// off screen where QT_QPA_PLATFORM asks for that); otherwise what it lacks, naming the display it was given.
std::optional<std::string> displayLack();

// Whether the environment asked for a platform other than the off-screen one (a display named, say).
bool displayAskedFor();
