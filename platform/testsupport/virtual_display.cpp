/*
 * Starts child processes for tests and reaps them on destruction, and on that builds an Xvfb
 * server that reports the display it chose through a pipe. An optional X authority file with a
 * random cookie limits its clients, and unservedDisplay finds a display number with neither socket
 * nor lock file.
 */
#include "testsupport/virtual_display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

extern char** environ;

namespace testsupport {

Child::Child(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // 0 marks a child that never started, which the destructor and running() then skip.
    if (posix_spawnp(&pid_, argv[0], actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
}

Child::~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
}

bool Child::running() const {
    int status;
    // WNOHANG gives 0 only while the child lives; a child already reaped, or never started, reads
    // as not running.
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
}

namespace {

// One entry of an X authority file: a random MIT-MAGIC-COOKIE-1 for any address and display number.
bool writeCookie(const std::filesystem::path& file) {
    std::string entry;
    auto field = [&entry](const std::string& bytes) {
        // Each field is a two-byte big-endian length and then its bytes: the 18-byte method name
        // is preceded by 0x00 0x12.
        entry += static_cast<char>(bytes.size() >> 8);
        entry += static_cast<char>(bytes.size() & 0xff);
        entry += bytes;
    };
    entry += "\xff\xff";  // FamilyWild
    field("");             // address
    field("");             // display number
    field("MIT-MAGIC-COOKIE-1");
    std::random_device random;
    std::string cookie;
    // random() returns an unsigned int, and the cast keeps one byte of it for each of the 16
    // cookie bytes.
    for (int i = 0; i < 16; ++i) cookie += static_cast<char>(random());
    field(cookie);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << entry;
    return static_cast<bool>(out.flush());
}

}  // namespace

VirtualDisplay::VirtualDisplay(const std::filesystem::path& cookieFile) {
    std::vector<std::string> arguments{"Xvfb", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    if (!cookieFile.empty()) {
        if (!writeCookie(cookieFile)) return;
        arguments.insert(arguments.end(), {"-auth", cookieFile.string()});
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    // The server inherits the write end, since pipe() sets no close-on-exec, while the read end is
    // closed in the child.
    arguments.insert(arguments.end(), {"-displayfd", std::to_string(fds[1])});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    server_ = std::make_unique<Child>(arguments, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets the read loop see end of file when the server exits or
    // never started, which leaves display_ empty.
    close(fds[1]);
    // The number and its line end come in separate writes; the server ends when the second finds no reader.
    std::string text;
    char c = 0;
    for (ssize_t n; (n = read(fds[0], &c, 1)) != 0 && c != '\n';)
        if (n > 0) text += c;
        else if (errno != EINTR) break;
    close(fds[0]);
    if (!text.empty()) display_ = ":" + text;
}

std::string unservedDisplay() {
    // Above the numbers the tests' own servers take, counting up from 0.
    for (int number = 99;; ++number) {
        const std::string text = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + text) && !std::filesystem::exists("/tmp/.X" + text + "-lock"))
            return ":" + text;
    }
}

}  // namespace testsupport
