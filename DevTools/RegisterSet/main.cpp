// RegisterSet <CDSetupPath> <FerrolithPath>: registers the installed copies of a setup tree's component
// libraries and runs the message and script registrars on them.
#include <cstdio>
#include <string>

#include "Arguments.h"
#include "PipeSignal.h"
#include "RegistrationRun.h"
#include "TimeLimit.h"
#include "win/text.h"

namespace {

// A folder argument that names no folder makes the passes do nothing; a line says so.
bool folderFound(const char* role, const std::u16string& path) {
    if (NamesFolder(path)) return true;
    std::string line = std::string(role) + " folder not found: " + win::toUtf8(path) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    IgnorePipeSignal();
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(win::toUtf16(argv[i]));
    auto parsed = ParseArguments(arguments);
    if (!parsed) {
        std::fputs("Usage: RegisterSet <CDSetupPath> <FerrolithPath>\n", stderr);
        std::fputs(" Example: RegisterSet d:\\setup\\ c:\\ferrolith\\\n", stderr);
        std::fflush(stderr);
        return -1;
    }
    bool setupFound = folderFound("Setup", parsed->setupPath);
    bool serverFound = folderFound("Server", parsed->serverPath);
    if (!setupFound || !serverFound) return 0;
    CPath setupPath(parsed->setupPath);
    CPath serverPath(parsed->serverPath);
    auto timeLimit = RegistrationTimeLimit();
    RegisterLibrariesInTree(setupPath, serverPath, timeLimit);
    RegisterMessageLibraries(setupPath, serverPath, timeLimit);
    RegisterScripts(setupPath, serverPath, timeLimit);
    return 0;
}
