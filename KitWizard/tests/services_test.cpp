// The service operations against the platform's service manager and its test service program.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "RegistryAPI.h"
#include "installer_fixture.h"
#include "mdlServices.h"

namespace {

class ServicesTest : public InstallerTest {
protected:
    bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }
};

TEST_F(ServicesTest, ExistenceIsWhatTheServiceManagerKnowsOfTheTrimmedName) {
    ASSERT_TRUE(createService("Probe"));
    // Keys the manager takes for no service: written before an installation, as a driver's Parameters are.
    const std::string early = "SYSTEM\\CurrentControlSet\\Services\\Early\\Parameters";
    const std::string untyped = "SYSTEM\\CurrentControlSet\\Services\\Untyped";
    for (const std::string& key : {early, untyped}) RegistryAPI::CreateRegKey(HKEY_LOCAL_MACHINE, key);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, early, "TransmitFrequency", RegistryAPI::kLong, 30);
    RegistryAPI::SetRegValue(HKEY_LOCAL_MACHINE, untyped, "ImagePath", RegistryAPI::kText,
                             std::string("C:\\WINDOWS\\system32\\drivers\\untyped.sys"));
    const std::pair<const char*, bool> cases[] = {{" Probe ", true},  {"Absent", false},  {"Early", false},
                                                  {"Untyped", false}, {"EventLog", true}, {"Early\\Parameters", false}};
    for (const auto& [name, exists] : cases) EXPECT_EQ(mdlServices::serviceExists(name), exists) << name;
    EXPECT_TRUE(errorLines().empty()) << logText();
    EXPECT_EQ(mdlServices::serviceState(" Probe "), 0u);  // the others pass the name unchanged
    EXPECT_EQ(mdlServices::serviceState("Probe"), SERVICE_STOPPED);
}

// A caller who is not the machine's administrator may ask the manager whether a service exists and what its state
// is: the questions take only the rights every user has, so a name that names no service is absent for that
// caller too.
TEST_F(ServicesTest, ExistenceIsAnsweredToACallerWhoIsNotTheAdministrator) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
    ASSERT_TRUE(createService("Probe"));
    // The other user reads the registry (its files are made that user's) but does not own the machine root.
    constexpr uid_t kUser = 65534;
    auto giveRegistry = [&](uid_t owner) {
        for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"})
            ASSERT_EQ(::chown((root_.path() / file).c_str(), owner, owner), 0) << file;
    };
    giveRegistry(kUser);
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(126);
        ::_exit((mdlServices::serviceExists("Probe") ? 0 : 1) | (mdlServices::serviceExists("Absent") ? 2 : 0) |
                (mdlServices::serviceState("Probe") == SERVICE_STOPPED ? 0 : 4));
    }
    int status = -1;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60); ::waitpid(child, &status, WNOHANG) == 0;) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    giveRegistry(0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_NE(WEXITSTATUS(status), 126) << "the child could not become the other user";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "Probe is absent for the other user";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "Absent exists for the other user";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "Probe's state is not read for the other user";
}

TEST_F(ServicesTest, StartOutcomes) {
    struct Case {
        const char* what;
        const char* options;
        DWORD startType;
        bool runningBefore;
        int16_t wait;
        int32_t result;
        const char* logged;
    };
    const Case cases[] = {
        {"starts", "", SERVICE_DEMAND_START, false, 15, 0, "Probe service state = 1 (1=STOPPED"},
        {"runs already", "", SERVICE_DEMAND_START, true, 15, 0, "Probe service state = 4 (1=STOPPED"},
        {"start pending past the wait", "--slow-start=5000", SERVICE_DEMAND_START, false, 3, 1053,
         "[mdlServices]serviceStart)   Probe Service took longer then 3 seconds to start, if it started at all."},
        {"wait of one", "--slow-start=5000", SERVICE_DEMAND_START, false, 1, 1053, "took longer then 1 seconds"},
        {"refused", "", SERVICE_DISABLED, false, 15, 1058, "Error in call to StartService.  Error = 1058"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newRun();
        const std::string name = "Probe" + std::to_string(&c - cases);
        ASSERT_TRUE(createService(name, c.options, c.startType));
        if (c.runningBefore) {
            ASSERT_TRUE(startService(name));
        }
        EXPECT_EQ(mdlServices::serviceStart(name, c.wait), c.result);
        std::string logged = c.logged;
        if (size_t at = logged.find("Probe"); at != std::string::npos) logged.replace(at, 5, name);
        EXPECT_TRUE(logHas(logged)) << logText();
        EXPECT_TRUE(logHas(name + " to be started  (Allowing " + std::to_string(c.wait) + " seconds for service to start.)"));
    }
}

TEST_F(ServicesTest, AServiceThatDiesWhileStartingIsAFailure) {
    ASSERT_TRUE(createService("Dying", "--slow-start=3000"));
    // It dies after the start request, while it reports that it is starting: at the first pause between readings.
    bool killed = false;
    mdlServices::setPause([&] {
        if (!killed) {
            SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
            SC_HANDLE service = OpenServiceW(manager, u"Dying", SERVICE_QUERY_STATUS);
            SERVICE_STATUS_PROCESS status{};
            DWORD needed = 0;
            QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
            if (status.dwProcessId) ::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
            CloseServiceHandle(service);
            CloseServiceHandle(manager);
            killed = true;
        }
        usleep(50000);
    });
    EXPECT_EQ(mdlServices::serviceStart("Dying", 15), 1067) << logText();  // ERROR_PROCESS_ABORTED, not "running"
    EXPECT_TRUE(killed);
    EXPECT_TRUE(logHas("Dying Service failed to start.  Use Services for further troubleshooting."));
}

TEST_F(ServicesTest, StartOfAMissingServiceIsAFailure) {
    EXPECT_EQ(mdlServices::serviceStart("Absent", 15), 1060);
    EXPECT_TRUE(logHas("Error returned from QueryServiceStatus, error = 1060"));
}

TEST_F(ServicesTest, StopOutcomes) {
    struct Case {
        const char* what;
        const char* options;
        bool running;
        bool askUser;
        MsgAnswer answer;
        bool result;
        size_t boxes;
    };
    const Case cases[] = {
        {"stopped already", "", false, true, MsgAnswer::OK, true, 0},
        {"stops at once", "", true, true, MsgAnswer::OK, true, 0},
        {"too slow, nobody to ask", "--stop-delay=5000", true, false, MsgAnswer::OK, false, 0},
        {"too slow, the person cancels", "--stop-delay=5000", true, true, MsgAnswer::Cancel, false, 1},
        {"too slow, stopped by the time the person answers", "--stop-delay=600", true, true, MsgAnswer::OK, true, 1},
    };
    // The person takes a while to answer: long enough for a slow service to have stopped meanwhile.
    struct SlowAnswer : IMessageBox {
        explicit SlowAnswer(RecordingMessageBox& box) : inner(box) {}
        MsgAnswer show(const std::string& text, MsgButtons buttons, MsgIcon icon, const std::string& title) override {
            usleep(800000);
            return inner.show(text, buttons, icon, title);
        }
        RecordingMessageBox& inner;
    } slowAnswer(boxes_);
    seams().messageBox = &slowAnswer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        newRun();
        boxes_.shown.clear();
        boxes_.answer = c.answer;
        const std::string name = std::string("Stop") + std::to_string(&c - cases);
        ASSERT_TRUE(createService(name, c.options));
        if (c.running) {
            ASSERT_TRUE(startService(name));
        }
        const bool stopped = mdlServices::serviceStop(name, 3, c.askUser);
        EXPECT_EQ(stopped, c.result) << logText();
        ASSERT_EQ(boxes_.shown.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes_.shown[0].text, name + " Service has not stopped in 3 seconds.\r\n"
                                                   "Please stop the service manually and press Ok to continue.");
            EXPECT_EQ(boxes_.shown[0].title, "Cannot stop " + name);
            EXPECT_EQ(boxes_.shown[0].buttons, MsgButtons::OKCancel);
        }
        if (!c.result) {
            EXPECT_TRUE(logHas(name + " Service has not stopped in 3 seconds.  \n")) << logText();
        }
        if (!c.running) {
            EXPECT_TRUE(logHas(name + " service state = 1 (1=STOPPED, 2=START PENDING, 3=STOP PENDING, 4=SERVICE_RUNNING)"));
        }
    }
}

TEST_F(ServicesTest, StopOfAMissingServiceFails) {
    EXPECT_FALSE(mdlServices::serviceStop("Absent", 10, true));
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(logHas("Error returned from QueryServiceStatus, error = 1060"));
    EXPECT_EQ(mdlServices::serviceState("Absent"), 0u);
    EXPECT_TRUE(logHas("Error returned from QueryserviceState, error = 1060"));
}

}  // namespace
