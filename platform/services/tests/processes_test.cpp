// Several processes starting, stopping and querying one service at once.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "service_fixture.h"
#include "testsupport/process_files.h"

extern char** environ;

namespace {

using Processes = ServiceFixture;
using testsupport::readProcessFile;

pid_t spawnWorker(const char* mode, const char* name, const char* count) {
    const char* argv[] = {SERVICE_WORKER, mode, name, count, nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, SERVICE_WORKER, nullptr, nullptr, const_cast<char**>(argv), environ);
    return pid;
}

TEST_F(Processes, ManyProcessesQueryAndControlOneServiceAtOnce) {
    SC_HANDLE service = create(u"Shared");
    ASSERT_NE(service, nullptr) << GetLastError();
    std::vector<pid_t> workers;
    for (int i = 0; i < 4; ++i) workers.push_back(spawnWorker("cycle", "Shared", "8"));
    for (int i = 0; i < 4; ++i) workers.push_back(spawnWorker("query", "shared", "200"));
    for (pid_t worker : workers) {
        ASSERT_GT(worker, 0);
        std::optional<int> status = waitForChild(worker);
        ASSERT_TRUE(status) << "worker " << worker << " did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "worker " << worker << " status " << *status;
    }

    // Whatever the races left, the service settles and stops cleanly.
    DWORD state = query(service).dwCurrentState;
    if (state == SERVICE_START_PENDING) state = waitForState(service, SERVICE_RUNNING);
    if (state == SERVICE_RUNNING) {
        SERVICE_STATUS status{};
        ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    }
    EXPECT_EQ(waitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
    EXPECT_EQ(query(service).dwWin32ExitCode, NO_ERROR);
    CloseServiceHandle(service);
}

// Live processes whose command line holds the text.
std::set<DWORD> processesWith(const std::string& text) {
    std::set<DWORD> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (readProcessFile(pid, "cmdline").find(text) != std::string::npos) found.insert(static_cast<DWORD>(pid));
    }
    return found;
}

// A program that runs on as a plain program when it cannot connect (as DataSvc does) is never left running
// unknown to the manager, wherever the process that started it is killed. The starter's command line carries
// the tag too, so that what it forked is seen before it runs the service's program: released, it is the
// process the manager knows; never released, it ends by itself.
TEST_F(Processes, AStartersDeathNeverLeavesAServiceProcessTheManagerDoesNotKnow) {
    const std::string tag = "--tag=" + std::to_string(::getpid());
    SC_HANDLE service = create(u"Orphan", win::toUtf16("--stay-unconnected " + tag));
    ASSERT_NE(service, nullptr) << GetLastError();
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    std::optional<int> whole = waitForChild(spawnWorker("start", "Orphan", tag.c_str()));
    ASSERT_TRUE(whole && WIFEXITED(*whole) && WEXITSTATUS(*whole) == 0);
    const auto startTakes = Clock::now() - began;
    ::kill(-static_cast<pid_t>(query(service).dwProcessId), SIGKILL);
    ASSERT_EQ(waitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);

    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        pid_t starter = spawnWorker("start", "Orphan", tag.c_str());
        std::this_thread::sleep_for(startTakes * round / rounds);
        ::kill(starter, SIGKILL);
        waitForChild(starter);
        // Within the bound, each process the starter forked runs the service as the process the manager knows,
        // or has ended.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::set<DWORD> unknown;
        for (;;) {
            unknown = processesWith(tag);
            unknown.erase(query(service).dwProcessId);
            if (unknown.empty() || Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(unknown.empty()) << "round " << round << ": " << unknown.size()
                                     << " processes the manager does not know";
        // A process in the middle of its exec shows no command line: the one the manager knows goes by its number.
        std::set<DWORD> running = processesWith(tag);
        if (const DWORD known = query(service).dwProcessId) running.insert(known);
        for (DWORD pid : running) ::kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_EQ(waitForState(service, SERVICE_STOPPED), SERVICE_STOPPED) << "round " << round;
    }
    CloseServiceHandle(service);
}

}  // namespace
