// The wizard's help: HTML pages "OrvikHelp_<language code>.html" beside the program, the user's language
// first, then English, then the plain "OrvikHelp.html".
#pragma once

#include <string>

class QWidget;

namespace mdlHTMLHelp {

extern long long g_hwndHelp;  // the help window the last call returned, 0 when none opened

// The help file to open (Windows path), for the user's own language, not the one chosen in the About box.
std::string getHelpFileName();
// Opens the help file for the window.
void showCHMHelp(const std::string& path, QWidget* window);

}  // namespace mdlHTMLHelp
