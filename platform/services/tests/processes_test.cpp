// Several processes starting, stopping and querying one service at once.
#include <spawn.h>
#include <sys/wait.h>

#include "service_fixture.h"

extern char** environ;

namespace {

using Processes = ServiceFixture;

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

}  // namespace
