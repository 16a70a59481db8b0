#include "testsupport/scoped_machine_root.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testsupport {

ScopedMachineRoot::ScopedMachineRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvik-root-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* dir : {"eventlog", "objects", "run", "services", "drive_c/Program Files",
                            "drive_c/WINDOWS/system32", "drive_c/TEMP"})
        std::filesystem::create_directories(root_ / dir);
    // The platform's programs (reg.exe, net.exe, ...) built into <build>/system32.
    if (const char* build = std::getenv("ORVIK_BUILD_DIR")) {
        std::error_code none;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(build) / "system32", none))
            std::filesystem::create_symlink(entry.path(), root_ / "drive_c/WINDOWS/system32" / entry.path().filename());
    }
    if (const char* old = std::getenv("ORVIK_ROOT")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("ORVIK_ROOT", root_.c_str(), 1);
}

ScopedMachineRoot::~ScopedMachineRoot() {
    if (hadPrevious_)
        setenv("ORVIK_ROOT", previous_.c_str(), 1);
    else
        unsetenv("ORVIK_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

}  // namespace testsupport
