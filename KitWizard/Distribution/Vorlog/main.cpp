// Vorlog.exe [-waitforparent]: writes a snapshot of the kit (its services' states, its programs' versions and
// its registry settings, as "vorlog.ini" beside the program lists them) into "Logs\Vorlog.log" beside the
// program. With -waitforparent (the configuration's start) the snapshot waits until the program that started
// Vorlog has ended, 10 minutes at most: the one named in VORLOG_STARTER (vorlog_starter.h), or the parent process
// when that is not set; a value that names no other process means the starter is gone.
// Exits 1 when the list cannot be read or the snapshot cannot be written.
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "parent_wait.h"
#include "snapshot.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc > 1 && std::strcmp(argv[1], "-waitforparent") == 0) waitForStarterToEnd(std::chrono::minutes(10));
    std::error_code error;
    const fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path();
    std::ifstream listFile(folder / "vorlog.ini");
    if (error || !listFile) {
        std::cerr << "Vorlog: cannot read " << (folder / "vorlog.ini").string() << "\n";
        return 1;
    }
    std::stringstream listText;
    listText << listFile.rdbuf();
    fs::create_directories(folder / "Logs", error);
    const fs::path logFile = folder / "Logs" / "Vorlog.log";
    std::ofstream out(logFile, std::ios::trunc);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
    out << "Vorlog snapshot of " << folder.string() << " at " << when << " UTC\n";
    writeSnapshot(out, parseSnapshotList(listText.str()), folder);
    if (out.flush()) return 0;
    std::cerr << "Vorlog: cannot write " << logFile.string() << "\n";
    return 1;
}
