// The display the wizard draws on: the one its environment names, or none (off screen) where it names none or
// the one it names cannot be opened.
#pragma once

// Before the application object is made: asks Qt for the platform the environment names (QT_QPA_PLATFORM's own
// value, else X's for DISPLAY and Wayland's for WAYLAND_DISPLAY), followed by the off-screen one, which Qt takes
// when none before it starts.
void chooseQtPlatform();

// After the application object is made: whether the run can go on on the display it has. Where the display asked
// for could not be opened, a silent run logs that and goes on without one; a run with pages, which need one, says
// so in its run log and on standard error, and cannot.
bool displayServesRun();
