#include "App.h"

#include "win/files.h"

namespace {

constexpr int kMajor = 1, kMinor = 0, kRevision = 0;

}  // namespace

AppInfo& App() {
    static AppInfo app;
    return app;
}

void initApp(int argc, char** argv) {
    char module[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string file(module, length);
    size_t slash = file.rfind('\\');
    AppInfo& app = App();
    app.path = file.substr(0, slash == std::string::npos ? 0 : slash);
    std::string name = file.substr(slash == std::string::npos ? 0 : slash + 1);
    app.exeName = name.substr(0, name.rfind('.'));
    app.major = kMajor;
    app.minor = kMinor;
    app.revision = kRevision;
    app.commandLine.clear();
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (i > 1) app.commandLine += ' ';
        if (argument.find_first_of(" \t") != std::string::npos) app.commandLine += '"' + argument + '"';
        else app.commandLine += argument;
    }
}
