// Top-level windows of other programs on an X server, found and closed as a window manager would.
#pragma once

#include <xcb/xcb.h>

#include <string>

namespace testsupport {

// The top-level window on the display whose title is the text; 0 while there is none.
xcb_window_t windowTitled(xcb_connection_t* connection, const std::string& title);

// Asks the window to close, as a window manager's close button does.
void closeWindow(xcb_connection_t* connection, xcb_window_t window);

}  // namespace testsupport
