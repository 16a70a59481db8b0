// flock(2) locks on small files below the machine root, shared by every process of the machine.
#pragma once

#include <filesystem>
#include <optional>

#include "win/base.h"

namespace win::svc {

class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    // Waits for the lock. A caller that may not create the lock file gets an empty lock when the file
    // is missing: there is then nobody to exclude.
    static FileLock acquire(const std::filesystem::path& file, Mode mode);
    // The exclusive lock if nobody holds the file locked, else nullopt.
    static std::optional<FileLock> tryExclusive(const std::filesystem::path& file);

    FileLock() = default;
    void release() { fd_.reset(); }

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace win::svc
