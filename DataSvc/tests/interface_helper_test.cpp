// The interface helper against an in-process server: retries with a counting sleeper, bad component
// results, the monitor thread's reactions to the server's states, and where pointers are released.
#include <gtest/gtest.h>

#include <log4cxx/fileappender.h>
#include <log4cxx/patternlayout.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>

#include "KdInterfaceHelper.h"
#include "fake_quenta_server.h"
#include "quenta/onbox_cookie.h"
#include "testsupport/scoped_machine_root.h"
#include "win/services.h"
#include "win/sync.h"

namespace {

using Status = CKdInterfaceHelper::ServiceStatus;

class InterfaceHelper : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(quenta::ensureOnBoxCookie());
        reinitialize = CreateEventW(nullptr, FALSE, FALSE, u"DataCollector_ReinitializeEvent");
        ASSERT_NE(reinitialize, nullptr);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    void TearDown() override {
        CloseHandle(reinitialize);
        CoUninitialize();
    }

    CKdInterfaceHelper::Environment environment(DWORD pollMilliseconds = 60000) {
        CKdInterfaceHelper::Environment env;
        env.serviceStatus = [this](const char16_t*) { return Status{serverState, 0}; };
        env.createGateway = [this](IKdFlGateway** gateway) { return fake::createGateway(server, gateway); };
        env.sleep = [this](DWORD milliseconds) {
            ++sleeps;
            EXPECT_EQ(milliseconds, 5000u);
        };
        env.pollMilliseconds = pollMilliseconds;
        return env;
    }

    bool signalled() { return WaitForSingleObject(reinitialize, 0) == WAIT_OBJECT_0; }

    testsupport::ScopedMachineRoot root;
    fake::Server server;
    DWORD serverState = SERVICE_RUNNING;
    int sleeps = 0;
    HANDLE reinitialize = nullptr;
};

TEST_F(InterfaceHelper, ConnectsAndHoldsOneMonitorPerPort) {
    CKdInterfaceHelper helper(environment());
    ASSERT_EQ(helper.Init(), S_OK);
    EXPECT_TRUE(helper.isInitialized());
    EXPECT_EQ(helper.monitoredPorts(), 4u);
    EXPECT_NE(helper.portMonitor(4), nullptr);
    EXPECT_EQ(helper.portMonitor(5), nullptr);
    EXPECT_EQ(helper.portMonitor(0), nullptr);
    EXPECT_NE(helper.miuRegistry(), nullptr);
    EXPECT_EQ(sleeps, 0);
    helper.release();
    EXPECT_FALSE(helper.isInitialized());
    EXPECT_EQ(server.liveObjects, 0);
}

TEST_F(InterfaceHelper, RetriesTheComponentSearchAndTheRegistry) {
    struct Case {
        int findFailures, registryFailures;
        HRESULT expected;
        int findCalls, registryCalls, sleeps;
    } cases[] = {
        {-1, 0, E_FAIL, 13, 0, 12},  // gives up with the last failure
        {4, 0, S_OK, 5, 1, 4},
        {0, -1, E_FAIL, 1, 7, 6},  // the counter starts again for the registry
        {12, 6, S_OK, 13, 7, 18},
    };
    for (const Case& c : cases) {
        server.findFailures = c.findFailures;
        server.registryFailures = c.registryFailures;
        server.findCalls = 0;
        server.registryCalls = 0;
        sleeps = 0;
        CKdInterfaceHelper helper(environment());
        EXPECT_EQ(helper.Init(), c.expected) << c.findFailures << " " << c.registryFailures;
        EXPECT_EQ(server.findCalls, c.findCalls);
        EXPECT_EQ(server.registryCalls, c.registryCalls);
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(helper.isInitialized(), c.expected == S_OK);
    }
}

TEST_F(InterfaceHelper, BadComponentResultsFailInit) {
    struct Case {
        fake::Components components;
        bool nullRegistry;
        HRESULT expected;
    } cases[] = {
        {fake::Components::nullArbiter, false, E_NOINTERFACE},
        {fake::Components::arbiterWithoutAdmin, false, E_NOINTERFACE},
        {fake::Components::nullAdmin, false, E_NOINTERFACE},
        {fake::Components::nullMiu, false, E_NOINTERFACE},
        {fake::Components::oneElement, false, E_INVALIDARG},
        {fake::Components::variantArray, false, E_INVALIDARG},
        {fake::Components::normal, true, E_POINTER},
    };
    for (const Case& c : cases) {
        server.components = c.components;
        server.nullRegistry = c.nullRegistry;
        CKdInterfaceHelper helper(environment());
        EXPECT_EQ(helper.Init(), c.expected) << static_cast<int>(c.components);
        EXPECT_FALSE(helper.isInitialized());
        EXPECT_EQ(helper.arbiterAdmin(), nullptr);  // a failed Init keeps nothing
    }
    EXPECT_EQ(server.liveObjects, 0);
}

TEST_F(InterfaceHelper, PortCountsOfZeroAndAboveFiveHundredTwelve) {
    server.ports.clear();
    {
        CKdInterfaceHelper helper(environment());
        EXPECT_EQ(helper.Init(), S_OK);
        EXPECT_EQ(helper.monitoredPorts(), 0u);
    }
    server.ports.resize(513);
    CKdInterfaceHelper helper(environment());
    EXPECT_EQ(helper.Init(), S_OK);
    EXPECT_EQ(helper.monitoredPorts(), 513u);
    EXPECT_NE(helper.portMonitor(513), nullptr);
    server.portCountFails = true;
    EXPECT_EQ(helper.Init(), E_FAIL);
}

TEST_F(InterfaceHelper, InitWhileTheServerIsStoppedFailsAtOnce) {
    for (DWORD state : {DWORD(SERVICE_STOPPED), DWORD(SERVICE_START_PENDING), DWORD(SERVICE_PAUSED)}) {
        serverState = state;
        CKdInterfaceHelper helper(environment());
        EXPECT_EQ(helper.Init(), E_FAIL);
        EXPECT_EQ(server.findCalls, 0);
        EXPECT_EQ(server.liveObjects, 0);  // not even a gateway
    }
    // An error of the status query (4 is also "running") never reads as running.
    CKdInterfaceHelper::Environment env = environment();
    env.serviceStatus = [](const char16_t*) { return Status{0, ERROR_TOO_MANY_OPEN_FILES}; };
    CKdInterfaceHelper helper(env);
    EXPECT_EQ(helper.Init(), E_FAIL);
}

TEST_F(InterfaceHelper, AStoppedServerIsADebugLineNotAnError) {
    const std::string path = (root.path() / "helper.log").string();
    auto appender = std::make_shared<log4cxx::FileAppender>(std::make_shared<log4cxx::PatternLayout>("%p %m%n"), path,
                                                            false);
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CKdInterfaceHelper");
    logger->addAppender(appender);
    logger->setLevel(log4cxx::Level::getDebug());
    serverState = SERVICE_STOPPED;
    for (int i = 0; i < 3; ++i) {
        CKdInterfaceHelper helper(environment());
        EXPECT_EQ(helper.Init(), E_FAIL);
    }
    logger->removeAppender(appender);
    appender->close();
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("DEBUG KdFlMgr is not currently running, cannot initialize KdInferfaceHelper."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

// Hands the monitor thread one status per poll, in step with the test.
struct StatusScript {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Status> pending;
    int fetched = 0;
    int asked = 0;

    Status next() {
        std::unique_lock guard(lock);
        ++asked;
        changed.notify_all();
        changed.wait(guard, [&] { return !pending.empty(); });
        Status status = pending.front();
        pending.pop_front();
        ++fetched;
        changed.notify_all();
        return status;
    }
    // Returns once the monitor has acted on the status and waits for the next one.
    void feed(Status status, bool last = false) {
        std::unique_lock guard(lock);
        int target = fetched + 1;
        pending.push_back(status);
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] {
            return fetched >= target && (last || asked > target);
        }));
    }
};

TEST_F(InterfaceHelper, MonitorSignalsChangesAndNeverReleasesOnItsThread) {
    StatusScript script;
    const DWORD mainThread = GetCurrentThreadId();
    CKdInterfaceHelper::Environment env = environment(5);
    env.serviceStatus = [&](const char16_t*) {
        return GetCurrentThreadId() == mainThread ? Status{serverState, 0} : script.next();
    };
    CKdInterfaceHelper helper(env);
    ASSERT_EQ(helper.Init(), S_OK);

    const Status missing{0, ERROR_SERVICE_DOES_NOT_EXIST};
    const Status running{SERVICE_RUNNING, 0};
    const Status stopped{SERVICE_STOPPED, 0};
    script.feed(missing);
    EXPECT_TRUE(signalled());
    EXPECT_FALSE(helper.isInitialized());
    EXPECT_NE(helper.arbiterAdmin(), nullptr);  // still held: only the main thread drops them
    script.feed(missing);  // no change
    EXPECT_FALSE(signalled());
    script.feed(running);
    EXPECT_TRUE(signalled());
    ASSERT_EQ(helper.Init(), S_OK);  // what the main thread does on the signal
    script.feed(running);
    EXPECT_FALSE(signalled());
    EXPECT_TRUE(helper.isInitialized());
    script.feed(stopped);
    EXPECT_TRUE(signalled());
    EXPECT_FALSE(helper.isInitialized());
    script.feed(running);
    EXPECT_TRUE(signalled());
    script.feed(Status{0, ERROR_SHUTDOWN_IN_PROGRESS}, true);
    // The thread ends after the shutdown status: it asks for no further one.
    Sleep(100);
    {
        std::lock_guard guard(script.lock);
        EXPECT_EQ(script.asked, script.fetched);
    }

    serverState = SERVICE_STOPPED;
    EXPECT_EQ(helper.Init(), E_FAIL);  // drops the pointers here, on the main thread
    EXPECT_EQ(server.liveObjects, 0);
    EXPECT_EQ(server.lastReleaseThread, mainThread);
}

TEST_F(InterfaceHelper, ExitEventEndsTheMonitorWithinOneWait) {
    int polls = 0;
    CKdInterfaceHelper::Environment env = environment(10);
    env.serviceStatus = [&](const char16_t*) {
        ++polls;
        return Status{SERVICE_RUNNING, 0};
    };
    auto helper = std::make_unique<CKdInterfaceHelper>(env);
    EXPECT_TRUE(helper->monitorRunning());
    HANDLE exit = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"KdInterfaceHelperMonitorExitEvent");
    ASSERT_NE(exit, nullptr);
    SetEvent(exit);
    CloseHandle(exit);
    Sleep(50);
    int seen = polls;
    Sleep(50);
    EXPECT_EQ(polls, seen);
    helper.reset();
}

}  // namespace
