#include "Seams.h"

#include <cstdio>
#include <cstdlib>

#include "classLog.h"
#include "win/files.h"
#include "win/text.h"

namespace {

class SystemClock : public IClock {
public:
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

class PlatformDiskSpace : public IDiskSpace {
public:
    std::optional<DiskSpace> query(const std::string& folder) override {
        ULARGE_INTEGER available{}, total{}, free{};
        std::u16string path = win::toUtf16(folder);
        if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) return std::nullopt;
        return DiskSpace{available.QuadPart, total.QuadPart, free.QuadPart};
    }
};

class ProcessEnd : public IProgramEnd {
public:
    [[noreturn]] void end(int exitCode) override {
        g_objLog().flush();
        std::fflush(nullptr);
        std::_Exit(exitCode);  // as the end statement: no unload handlers run
    }
};

}  // namespace

Seams& seams() {
    static QtMessageBox messageBox;
    static PlatformLauncher launcher;
    static SystemClock clock;
    static PlatformDiskSpace diskSpace;
    static ProcessEnd programEnd;
    static Seams current{&messageBox, &launcher, &clock, &diskSpace, &programEnd};
    return current;
}

void EndProgram(int exitCode) { seams().programEnd->end(exitCode); }
