// A machine root of its own for one test: a fresh temporary folder with the
// machine's folder layout and the platform's programs linked into its
// C:\WINDOWS\system32, named by ORVIK_ROOT while the object lives and removed
// with everything below it afterwards, once the programs started on it (services
// included) have ended: those still running after ten seconds are killed.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class ScopedMachineRoot {
public:
    ScopedMachineRoot();
    ~ScopedMachineRoot();
    ScopedMachineRoot(const ScopedMachineRoot&) = delete;
    ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path driveC() const { return root_ / "drive_c"; }

private:
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace testsupport
