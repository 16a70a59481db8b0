// A child process started for a test and ended when the object goes, an X server of the test's own (Xvfb) on a
// display it picks itself, for tests that show real windows, and a display that no X server serves.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class Child {
public:
    // Starts the program (looked up on PATH); pid() is 0 when it could not be started.
    explicit Child(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions = nullptr);
    ~Child();  // SIGTERM, then reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const;

private:
    pid_t pid_ = 0;
};

class VirtualDisplay {
public:
    // Without a cookie file the server admits every client; with one, it writes a cookie there (in the X
    // authority file format) and admits only clients that present it.
    explicit VirtualDisplay(const std::filesystem::path& cookieFile = {});
    // ":<number>", empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Child> server_;
    std::string display_;
};

// ":<number>" of a display that no X server on this machine serves (no socket or lock file of its number), as a
// DISPLAY left from an ended session names.
std::string unservedDisplay();

}  // namespace testsupport
