// What the program knows about itself: its folder, its name, its version and its arguments.
#pragma once

#include <string>

struct AppInfo {
    std::string path;         // the program's folder, Windows form, without a trailing backslash
    std::string exeName;      // the program's file name without extension
    int major = 0, minor = 0, revision = 0;
    std::string commandLine;  // the arguments without the program name
};

AppInfo& App();

// Fills App() from the running program and its arguments. An argument with a blank or a tab is
// quoted again, so that the command line reads as it was typed.
void initApp(int argc, char** argv);
