// Registering 200 component libraries: RegisterSet's run (search under the server path, one child
// process per library) beside self-registration of the same 200 installed copies in this process.
#include <chrono>
#include <cstdio>
#include <string>

#include "registerset_machine.h"
#include "selfreg.h"

namespace {

constexpr int kLibraries = 200;
constexpr int kFolders = 20;

std::string libraryName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Lib%03d.dll", i);
    return name;
}

std::string installedPath(int i) { return "pkg" + std::to_string(i % kFolders) + "/" + libraryName(i); }

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    RegisterSetMachine machine;
    for (int i = 0; i < kLibraries; ++i) {
        machine.addSetupFile("Components/" + libraryName(i));
        machine.install(installedPath(i), "Alpha.dll");
    }
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto result = machine.run(u"C:\\Kit\\ C:\\Server\\");
        double run = msSince(start);
        if (result.exitCode != 0) return 1;

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLibraries; ++i) {
            std::string path = "C:\\Server\\" + installedPath(i);
            for (char& c : path) c = c == '/' ? '\\' : c;
            std::u16string library(path.begin(), path.end());
            if (SelfRegisterLibrary(library.c_str()) != SELFREG_OK) return 1;
        }
        double inProcess = msSince(start);
        std::printf("round %d: RegisterSet %.3f ms/library, in-process self-registration %.3f ms/library (%.1fx)\n",
                    round + 1, run / kLibraries, inProcess / kLibraries, run / inProcess);
    }
    return 0;
}
