// Registering 200 component libraries: RegisterSet's run (search under the server path, one child
// process per library) beside self-registration of the same 200 installed copies in this process.
#include <sys/resource.h>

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

// User and system CPU time in ms of this process (RUSAGE_SELF) or of its waited-for children.
double cpuMs(int who) {
    rusage usage;
    getrusage(who, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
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
        double childCpu = cpuMs(RUSAGE_CHILDREN);
        auto result = machine.run(u"C:\\Kit\\ C:\\Server\\");
        double run = msSince(start);
        double runCpu = cpuMs(RUSAGE_CHILDREN) - childCpu;
        if (result.exitCode != 0) return 1;

        start = std::chrono::steady_clock::now();
        double selfCpu = cpuMs(RUSAGE_SELF);
        for (int i = 0; i < kLibraries; ++i) {
            std::string path = "C:\\Server\\" + installedPath(i);
            for (char& c : path) c = c == '/' ? '\\' : c;
            std::u16string library(path.begin(), path.end());
            if (SelfRegisterLibrary(library.c_str()) != SELFREG_OK) return 1;
        }
        double inProcess = msSince(start);
        double inProcessCpu = cpuMs(RUSAGE_SELF) - selfCpu;
        std::printf("round %d: RegisterSet %.2f ms/library (CPU %.2f ms), in-process self-registration %.2f ms/library "
                    "(CPU %.2f ms); ratio %.1fx (CPU %.1fx)\n",
                    round + 1, run / kLibraries, runCpu / kLibraries, inProcess / kLibraries, inProcessCpu / kLibraries,
                    run / inProcess, runCpu / inProcessCpu);
    }
    return 0;
}
