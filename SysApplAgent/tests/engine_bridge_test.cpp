#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine_bridge.h"
#include "quenta/state.h"
#include "testsupport/scoped_machine_root.h"
#include "win/resources.h"
#include "win/snmp.h"

namespace sysappl {
namespace {

using namespace std::chrono_literals;

class EngineBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        SnmpSvcSetLogLevel(SNMP_LOG_SILENT);
        HMODULE engine = LoadLibraryW(u"C:\\WINDOWS\\system32\\QuentaEngine.dll");
        ASSERT_NE(engine, nullptr);
        auto registerServer = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(engine, "DllRegisterServer")));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        quenta::writeState("subsystem IN_SERVICE HTTP Subsystem\n"
                           "subsystem in_service JTAPI Subsystem\n"
                           "subsystem SHUTTING_DOWN Database Subsystem\n"
                           "subsystem IN_SERVICE Mail Relay\n");
    }

    // A request waits for the engine up to the time-out; only the test of the time-out itself needs it short.
    EngineBridgeSettings Settings(std::chrono::milliseconds requestTimeout = 10s) {
        return {"C:\\JavaSubsysInfo.txt", requestTimeout, [this] { return now_; }};
    }
    std::string Diagnostic() {
        std::stringstream text;
        text << std::ifstream(root_.driveC() / "JavaSubsysInfo.txt").rdbuf();
        return text.str();
    }
    int State(CJavaSubsystemInfo& bridge, const std::string& name) {
        int state = -1;
        EXPECT_TRUE(bridge.GetState(name, state));
        return state;
    }

    testsupport::ScopedMachineRoot root_;
    time_t now_ = 1000000;
};

TEST_F(EngineBridgeTest, StatesOfTheSevenSubsystemsRefreshedAtMostEveryFiveSeconds) {
    CJavaSubsystemInfo bridge(Settings());
    ASSERT_TRUE(bridge.IsInitialized());
    EXPECT_EQ(State(bridge, "HTTP Subsystem"), 3);
    EXPECT_EQ(State(bridge, "JTAPI Subsystem"), 65535) << "state words compare exactly";
    EXPECT_EQ(State(bridge, "Database Subsystem"), 1);
    EXPECT_EQ(State(bridge, "VTX Subsystem"), 5) << "not reported";
    EXPECT_EQ(State(bridge, "Mail Relay"), 5) << "not one of the seven";
    EXPECT_EQ(State(bridge, "http subsystem"), 5);

    quenta::writeState("subsystem PARTIAL_SERVICE HTTP Subsystem\n");
    now_ += 5;
    EXPECT_EQ(State(bridge, "HTTP Subsystem"), 3) << "within 5 s the engine is not asked";
    now_ += 1;
    EXPECT_EQ(State(bridge, "HTTP Subsystem"), 4);
    EXPECT_EQ(State(bridge, "Database Subsystem"), 1) << "a state not reported again is kept";
    EXPECT_EQ(Diagnostic(), "[JavaSubsystemInfo]\r\nException=\r\n");
}

TEST_F(EngineBridgeTest, AFailingCallKeepsTheStatesAndIsWrittenToTheDiagnosticFile) {
    CJavaSubsystemInfo bridge(Settings());
    EXPECT_EQ(State(bridge, "HTTP Subsystem"), 3);
    quenta::writeState("subsystem SHUTDOWN HTTP Subsystem\nfault engine-call keys\n");
    now_ += 6;
    EXPECT_EQ(State(bridge, "HTTP Subsystem"), 3);
    EXPECT_NE(Diagnostic().find("Exception=ITypeInfo::Invoke for 'keys'."), std::string::npos) << Diagnostic();
}

TEST_F(EngineBridgeTest, ASlowEngineHoldsACallerNoLongerThanTheTimeOut) {
    quenta::writeState("subsystem IN_SERVICE HTTP Subsystem\nengine-delay 3000\n");
    CJavaSubsystemInfo bridge(Settings(500ms));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(State(bridge, "HTTP Subsystem"), 5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(EngineBridgeTest, AnUnavailableEngineGivesNoStateAndIsTriedAgainLater) {
    quenta::writeState("fault engine\n");
    {
        CJavaSubsystemInfo bridge(Settings());
        EXPECT_FALSE(bridge.IsInitialized());
    }
    CJavaSubsystemInfoHolder holder(Settings());
    EXPECT_EQ(holder.State("HTTP Subsystem"), std::nullopt);
    EXPECT_EQ(holder.State("HTTP Subsystem"), std::nullopt);
    quenta::writeState("subsystem IN_SERVICE HTTP Subsystem\n");
    EXPECT_EQ(holder.State("HTTP Subsystem"), std::nullopt) << "the request that creates the bridge";
    EXPECT_EQ(holder.State("HTTP Subsystem"), 3);
}

// The machine root of a process that ends in the middle of a test, removed by the last of its exit handlers.
char exitingRoot[PATH_MAX];

// Leaves a bridge whose worker sits in a slow engine call to the process exit, as the agent does. The handler
// registered first runs after the destructors of every static built later; it gives the worker time to come back
// from the engine meanwhile.
[[noreturn]] void ExitWhileTheEngineWorks(const std::filesystem::path& root, EngineBridgeSettings settings) {
    std::strncpy(exitingRoot, root.c_str(), sizeof exitingRoot - 1);
    std::atexit([] {
        std::this_thread::sleep_for(1500ms);
        std::error_code ignored;
        std::filesystem::remove_all(exitingRoot, ignored);
    });
    quenta::writeState("subsystem IN_SERVICE HTTP Subsystem\nengine-delay 500\n");
    static CJavaSubsystemInfo* bridge = new CJavaSubsystemInfo(std::move(settings));  // never destroyed, as the agent's
    int state = 0;
    bridge->GetState("HTTP Subsystem", state);
    std::exit(0);
}

TEST_F(EngineBridgeTest, AWorkerInASlowEngineCallOutlivesTheProcessExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileTheEngineWorks(root_.path(), Settings(100ms)), ::testing::ExitedWithCode(0), "");
}

TEST(SubsystemState, WordsAreComparedExactly) {
    EXPECT_EQ(SubsystemStateFromName("INITIALIZING"), 0);
    EXPECT_EQ(SubsystemStateFromName("OUT_OF_SERVICE"), 5);
    EXPECT_EQ(SubsystemStateFromName("out_of_service"), 0xFFFF);
}

}  // namespace
}  // namespace sysappl
