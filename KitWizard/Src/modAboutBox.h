// The About box's entry (the welcome page's context menu item "&About...") and the update check started
// when the welcome page loads.
#pragma once

#include <string>

class frmAbout;

namespace modAboutBox {

// The page the update checker is given.
inline constexpr const char* kUpdatePage = "https://tools.tolvex.example/App_Orvik4x.htm";

// Starts "Uplook.exe <M.m.r> <page>" from the program's folder, not waiting for it. Raises KitError 53 when it
// cannot be started (a missing checker is logged by the caller's procedure).
void launchUpdateCheck();
// Shows the About box modally: the one loaded before when it was left with OK, a new one after it was closed.
void showAboutBox();
// The loaded About box; nullptr when none is loaded.
frmAbout* loadedAboutBox();
// Unloads the About box (a new run in tests).
void unloadAboutBox();

}  // namespace modAboutBox
