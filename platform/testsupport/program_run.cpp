/*
 * Spawns a program in a chosen environment, polls for its end up to a bound, and collects its
 * standard error from an in-memory file. The exit code starts at -1 for a failed start, is emptied
 * by a timeout kill, and is otherwise taken from the wait status.
 */
#include "testsupport/program_run.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace testsupport {
namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

std::string contents(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        // Reads from offset 0 with pread, because the child's writes have moved the shared file
        // offset to the end.
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

}  // namespace

std::vector<std::string> environmentWithout(const std::vector<std::string_view>& names) {
    auto named = [&names](std::string_view entry) {
        // The name must be followed directly by '=', so leaving out PATH keeps PATHEXT=... in
        // place.
        for (std::string_view name : names)
            if (entry.starts_with(name) && entry.substr(name.size()).starts_with('=')) return true;
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (!named(*entry)) environment.emplace_back(*entry);
    return environment;
}

ProgramRun runProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                      std::chrono::seconds bound) {
    ProgramRun run{-1, {}};
    // The copy dup2'd onto the child's standard error loses close-on-exec, while this descriptor
    // itself closes at exec in the child.
    const int errors = memfd_create("program-errors", MFD_CLOEXEC);
    if (errors < 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
    // Copies, because pointers needs writable strings to build the char* arrays that posix_spawnp
    // takes.
    std::vector<std::string> arguments = command, variables = environment;
    std::vector<char*> argv = pointers(arguments), envp = pointers(variables);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (started) {
        int status = 0;
        for (auto until = std::chrono::steady_clock::now() + bound; waitpid(pid, &status, WNOHANG) == 0;) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                run.exitCode = std::nullopt;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Skipped after the timeout kill, which left exitCode empty.
        if (run.exitCode) run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.errors = contents(errors);
    close(errors);
    return run;
}

}  // namespace testsupport
