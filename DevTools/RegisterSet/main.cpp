// RegisterSet <CDSetupPath> <FerrolithPath>: registers the installed copies of a setup tree's component
// libraries and runs the message and script registrars on them.
#include <cstdio>

#include "Arguments.h"
#include "RegistrationRun.h"
#include "win/text.h"

int main(int argc, char** argv) {
    std::vector<std::u16string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(win::toUtf16(argv[i]));
    auto parsed = ParseArguments(arguments);
    if (!parsed) {
        std::fputs("Usage: RegisterSet <CDSetupPath> <FerrolithPath>\n", stderr);
        std::fputs(" Example: RegisterSet d:\\setup\\ c:\\ferrolith\\\n", stderr);
        std::fflush(stderr);
        return -1;
    }
    CPath setupPath(parsed->setupPath);
    CPath serverPath(parsed->serverPath);
    RegisterLibrariesInTree(setupPath, serverPath);
    RegisterMessageLibraries(setupPath, serverPath);
    RegisterScripts(setupPath, serverPath);
    return 0;
}
