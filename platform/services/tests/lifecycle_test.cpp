// Start, controls, stop and the state machine of a service run by the test service program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "service_fixture.h"
#include "testsupport/process_files.h"
#include "testsupport/virtual_display.h"

namespace {

// Reads the whole file into a string; a file that cannot be opened gives an empty string, so a
// missing log shows up as a failed find on the text.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gone, or a zombie that init has yet to reap.
bool processGone(DWORD pid) {
    // Once the process is reaped, its stat file no longer exists. The read then fails and the
    // process counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name in parentheses may itself hold ')', so the last ')' is searched for. The
    // state letter sits two characters after it, past the space. For example, "812 (svc) Z 1 ..."
    // gives "Z".
    return line.substr(line.rfind(')') + 2, 1) == "Z";
}

using Lifecycle = ServiceFixture;
using testsupport::readProcessFile;

TEST_F(Lifecycle, StartsRunsTakesStopAndStops) {
    SC_HANDLE service = create(u"Alpha");
    ASSERT_NE(service, nullptr) << GetLastError();
    LPCWSTR arguments[] = {u"first", u"second word"};
    ASSERT_TRUE(StartServiceW(service, 2, arguments)) << GetLastError();

    SERVICE_STATUS_PROCESS started = query(service);
    // StartServiceW may return before the service has reported running, so either state is
    // accepted here. The process id must already be known.
    EXPECT_TRUE(started.dwCurrentState == SERVICE_START_PENDING || started.dwCurrentState == SERVICE_RUNNING);
    EXPECT_NE(started.dwProcessId, 0u);
    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    SERVICE_STATUS_PROCESS running = query(service);
    EXPECT_EQ(running.dwProcessId, started.dwProcessId);
    // Only stop is accepted, which is why the pause below is refused as an invalid control.
    EXPECT_EQ(running.dwControlsAccepted, SERVICE_ACCEPT_STOP);
    EXPECT_EQ(running.dwServiceType, SERVICE_WIN32_OWN_PROCESS);

    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    // Shutdown cannot be sent through ControlService at all, so it fails with a parameter error
    // rather than a control error.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_SHUTDOWN, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ControlService(service, 150, &status));  // the handler does not know it
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);

    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    // The status filled in by a successful stop may still show the stop as pending.
    EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED);
    ASSERT_EQ(waitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
    SERVICE_STATUS_PROCESS stopped = query(service);
    EXPECT_EQ(stopped.dwWin32ExitCode, NO_ERROR);
    // Once stopped, the service no longer reports a process id.
    EXPECT_EQ(stopped.dwProcessId, 0u);

    // ServiceMain got the service name, then the start arguments.
    std::string output = readFile(root_.path() / "services" / "alpha.log");
    // The service name comes first, before the two start arguments in the order they were given.
    EXPECT_NE(output.find("arg: Alpha\narg: first\narg: second word\n"), std::string::npos) << output;
    EXPECT_NE(output.find("stop handled on the dispatcher's thread: yes"), std::string::npos) << output;
    // Polls up to 100 times at 20 ms, about 2 seconds, for the process to exit after it has
    // reported stopped.
    for (int i = 0; i < 100 && !processGone(started.dwProcessId); ++i) ::usleep(20000);
    EXPECT_TRUE(processGone(started.dwProcessId));
    CloseServiceHandle(service);
}

TEST_F(Lifecycle, RefusesControlsTheStateCannotTake) {
    SC_HANDLE service = create(u"Slow", u"--slow-start=1500 --stop-delay=1500 --pausable");
    ASSERT_NE(service, nullptr) << GetLastError();
    SERVICE_STATUS status{};
    // A service that was never started refuses the stop, yet the call still fills status with
    // STOPPED.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);

    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    // While the start is pending, no control is taken, not even stop.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));  // start pending
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);

    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_CONTINUE, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    // A second stop while the first is still pending is refused in the same way as during the
    // start.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));  // stop pending
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_EQ(waitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
    CloseServiceHandle(service);
}

TEST_F(Lifecycle, KilledServiceReadsStoppedAndCanStartAgain) {
    SC_HANDLE service = create(u"Fragile");
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    ::kill(static_cast<pid_t>(query(service).dwProcessId), SIGKILL);
    ASSERT_EQ(waitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
    // A process that ends without reporting stopped is recorded as aborted, not as NO_ERROR.
    EXPECT_EQ(query(service).dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    // A process that dies inside its control handler.
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    // The control call fails because the process dies before answering, and the manager then
    // records the same abort as for the kill.
    EXPECT_FALSE(ControlService(service, 200, &status));
    ASSERT_EQ(waitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
    EXPECT_EQ(query(service).dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    CloseServiceHandle(service);
}

// A service whose stop cannot be recorded (a folder has taken its status record's place) still ends: its
// dispatcher returns once it has reported stopped.
TEST_F(Lifecycle, ServiceEndsThoughItsStopCannotBeRecorded) {
    // The one second stop delay leaves time to replace the status record below before the service
    // reports stopped.
    SC_HANDLE service = create(u"Unrecorded", u"--stop-delay=1000");
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    const DWORD pid = query(service).dwProcessId;
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    const auto record = root_.path() / "services" / "unrecorded.status";
    // The record is removed and a non-empty directory is made at its path, so the path cannot be
    // written as a file when the service reports stopped.
    std::filesystem::remove(record);
    std::filesystem::create_directories(record / "taken");

    // Polls up to 500 times at 20 ms, about 10 seconds, for the process to end.
    for (int i = 0; i < 500 && !processGone(pid); ++i) ::usleep(20000);
    EXPECT_TRUE(processGone(pid)) << "the service's process runs on after it reported stopped";
    // Sends the signal to the process group numbered pid, so that a process left running does not
    // outlive the test.
    if (!processGone(pid)) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    CloseServiceHandle(service);
}

TEST_F(Lifecycle, ProgramThatNeverConnectsTimesOut) {
    setConnectTimeout(500);
    // One program never starts its dispatcher and the other exits at once. Both must end in the
    // same timeout error.
    for (const char16_t* options : {u"--no-dispatcher", u"--exit-at-once"}) {
        SCOPED_TRACE(win::toUtf8(options));
        // The option is appended to the name, so each case gets its own entry, for example
        // "Mute--no-dispatcher".
        std::u16string name = std::u16string(u"Mute") + options;
        SC_HANDLE service = create(name, options);
        ASSERT_NE(service, nullptr) << GetLastError();
        auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(StartServiceW(service, 0, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        EXPECT_EQ(query(service).dwCurrentState, SERVICE_STOPPED);
        CloseServiceHandle(service);
    }
}

TEST_F(Lifecycle, StartFailsCleanlyWhenItCannotRun) {
    struct Case {
        const char16_t* name;
        DWORD type, startType;
        const char16_t* path;
        DWORD error;
    } cases[] = {
        {u"NoProgram", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, u"C:\\WINDOWS\\nothing.exe", ERROR_FILE_NOT_FOUND},
        {u"Off", SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED, nullptr, ERROR_SERVICE_DISABLED},
        {u"Driver", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, u"C:\\WINDOWS\\system32\\drivers\\x.sys",
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::toUtf8(c.name));
        // A null path takes the test program's own command line, so in the "Off" case only the
        // disabled start type can make the start fail.
        std::u16string path = c.path ? std::u16string(c.path) : commandLine(u"");
        SC_HANDLE service = CreateServiceW(manager_, c.name, nullptr, SERVICE_ALL_ACCESS, c.type, c.startType,
                                           SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        EXPECT_FALSE(StartServiceW(service, 0, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        // Each failed start leaves the service stopped, not pending.
        EXPECT_EQ(query(service).dwCurrentState, SERVICE_STOPPED);
        CloseServiceHandle(service);
    }
}

TEST_F(Lifecycle, DependenciesStartFirstAndHoldTheirStop) {
    SC_HANDLE base = create(u"Base", u"--slow-start=300");
    // Middle names its dependency "base" in lower case, so dependency names match Base regardless
    // of case.
    SC_HANDLE middle = create(u"Middle", u"", {u"base", u"RPCSS"});
    SC_HANDLE top = create(u"Top", u"", {u"Middle"});
    ASSERT_TRUE(base && middle && top) << GetLastError();
    ASSERT_TRUE(StartServiceW(top, 0, nullptr)) << GetLastError();
    EXPECT_EQ(query(base).dwCurrentState, SERVICE_RUNNING);  // waited for before its dependent started
    EXPECT_EQ(query(middle).dwCurrentState, SERVICE_RUNNING);
    ASSERT_EQ(waitForState(top, SERVICE_RUNNING), SERVICE_RUNNING);

    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(base, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_DEPENDENT_SERVICES_RUNNING);

    // Dependents come before what they depend on.
    DWORD needed = 0, count = 0;
    // The first call, with no buffer, only reports the size needed in bytes. The second call uses
    // that size.
    EXPECT_FALSE(EnumDependentServicesW(base, SERVICE_ACTIVE, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    std::vector<BYTE> buffer(needed);
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    ASSERT_TRUE(EnumDependentServicesW(base, SERVICE_ACTIVE, entries, needed, &needed, &count)) << GetLastError();
    // Only Top and Middle depend on Base, directly or through Middle. RPCSS is a dependency of
    // Middle, not a dependent of Base, so it is not counted.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::u16string(entries[0].lpServiceName), u"Top");
    EXPECT_EQ(std::u16string(entries[1].lpServiceName), u"Middle");
    EXPECT_EQ(entries[0].ServiceStatus.dwCurrentState, SERVICE_RUNNING);

    for (SC_HANDLE service : {top, middle, base}) {
        ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
        ASSERT_EQ(waitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
    }
    for (SC_HANDLE service : {top, middle, base}) CloseServiceHandle(service);
}

TEST_F(Lifecycle, DependencyProblemsFailTheStart) {
    SC_HANDLE orphan = create(u"Orphan", u"", {u"Nowhere"});
    SC_HANDLE ping = create(u"Ping", u"", {u"Pong"});
    SC_HANDLE pong = create(u"Pong");
    // A cycle the manager refuses to make, as a hand may leave it in the registry.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Pong", 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    // Five characters plus the literal's own terminator give the double-null end of a
    // multi-string, which is 6 characters or 12 bytes by sizeof.
    const char16_t cycle[] = u"Ping\0";
    RegSetValueExW(key, u"DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(cycle), sizeof cycle);
    RegCloseKey(key);
    SC_HANDLE broken = create(u"Broken", u"", {u"Off"});
    // Broken was created before Off existed, so a dependency may name a service that does not
    // exist yet. Off is disabled, which makes Broken's dependency fail.
    SC_HANDLE off = create(u"Off", u"", {}, nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED);
    ASSERT_TRUE(orphan && ping && pong && broken && off) << GetLastError();
    EXPECT_FALSE(StartServiceW(orphan, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DEPENDENCY_DELETED);
    EXPECT_FALSE(StartServiceW(ping, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CIRCULAR_DEPENDENCY);
    EXPECT_FALSE(StartServiceW(broken, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DEPENDENCY_FAIL);
    for (SC_HANDLE service : {orphan, ping, pong, broken, off}) CloseServiceHandle(service);
}

// A dependency on a load order group is met when one of the group's services runs after an attempt to start
// each of them; a DependOnGroup written by hand counts as one made by the manager.
TEST_F(Lifecycle, GroupDependenciesNeedAServiceOfTheGroupRunning) {
    // Creates a service and then puts it into a load order group through the group argument of
    // ChangeServiceConfigW; every other setting is left unchanged.
    auto member = [&](const std::u16string& name, const char16_t* group, DWORD startType = SERVICE_DEMAND_START) {
        SC_HANDLE service = create(name, u"", {}, nullptr, SERVICE_WIN32_OWN_PROCESS, startType);
        EXPECT_TRUE(service && ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                                    nullptr, group, nullptr, nullptr, nullptr, nullptr, nullptr))
            << GetLastError();
        return service;
    };
    SC_HANDLE running = member(u"Runner", u"Running");
    SC_HANDLE idle = member(u"Idler", u"Idle");
    // Group "Half" has a disabled member and a startable one. The OnHalf case shows that one
    // member that can start is enough.
    SC_HANDLE halfOff = member(u"HalfOff", u"Half", SERVICE_DISABLED);
    SC_HANDLE halfOn = member(u"HalfOn", u"Half");
    SC_HANDLE off = member(u"Disabled", u"Off", SERVICE_DISABLED);
    ASSERT_TRUE(StartServiceW(running, 0, nullptr)) << GetLastError();
    ASSERT_EQ(waitForState(running, SERVICE_RUNNING), SERVICE_RUNNING);

    SC_HANDLE handWritten = create(u"HandWritten");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\HandWritten", 0, KEY_SET_VALUE,
                            &key),
              ERROR_SUCCESS);
    // "Empty" names a group with no members, so no service can meet the dependency. By sizeof the
    // literal is 7 characters, 14 bytes.
    const char16_t empty[] = u"Empty\0";
    RegSetValueExW(key, u"DependOnGroup", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty);
    RegCloseKey(key);

    struct Case {
        const char16_t* name;
        std::vector<std::u16string> dependencies;
        DWORD error;
    };
    // "+running" is lower case while the group is "Running", so group names are matched regardless
    // of case. In OnMixed, one unmet group fails the start even though RPCSS and "+Running" are
    // met.
    for (const Case& c : std::vector<Case>{
             {u"OnRunning", {u"+running"}, ERROR_SUCCESS},
             {u"OnIdle", {u"+Idle"}, ERROR_SUCCESS},  // starts the group's service
             {u"OnHalf", {u"+Half"}, ERROR_SUCCESS},  // one of two can start
             {u"OnEmpty", {u"+Empty"}, ERROR_SERVICE_DEPENDENCY_FAIL},
             {u"OnOff", {u"+Off"}, ERROR_SERVICE_DEPENDENCY_FAIL},
             {u"OnMixed", {u"RPCSS", u"+Running", u"+Empty"}, ERROR_SERVICE_DEPENDENCY_FAIL},
             {u"HandWritten", {}, ERROR_SERVICE_DEPENDENCY_FAIL},
         }) {
        SCOPED_TRACE(win::toUtf8(c.name));
        // A case with no dependencies opens the entry prepared by hand above, instead of creating
        // a new one.
        SC_HANDLE service = c.dependencies.empty() ? OpenServiceW(manager_, c.name, SERVICE_ALL_ACCESS)
                                                   : create(c.name, u"", c.dependencies);
        ASSERT_NE(service, nullptr) << GetLastError();
        const bool started = StartServiceW(service, 0, nullptr);
        EXPECT_EQ(started ? ERROR_SUCCESS : GetLastError(), c.error);
        // After a failed start, the wait checks that the service settles in STOPPED and does not
        // stay pending.
        EXPECT_EQ(waitForState(service, started ? SERVICE_RUNNING : SERVICE_STOPPED),
                  started ? SERVICE_RUNNING : SERVICE_STOPPED);
        CloseServiceHandle(service);
    }
    // Idler and HalfOn were started as side effects of meeting the OnIdle and OnHalf group
    // dependencies.
    EXPECT_EQ(query(idle).dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(query(halfOn).dwCurrentState, SERVICE_RUNNING);
    // A service of a group holds the stop of a service that depends on the group.
    SERVICE_STATUS status{};
    // OnRunning is still running and depends on Runner's group, so Runner's stop is refused.
    EXPECT_FALSE(ControlService(running, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_DEPENDENT_SERVICES_RUNNING);
    for (SC_HANDLE service : {running, idle, halfOff, halfOn, off, handWritten}) CloseServiceHandle(service);
}

// Sets an environment variable for the object's life, then puts back what was there.
class ScopedVariable {
public:
    // The old value is copied before setenv, because a later setenv may overwrite the string that
    // getenv returned. The name is kept as a pointer, so it must outlive the object.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* previous = std::getenv(name)) previous_ = previous;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the previous value if there was one; otherwise it removes the variable so that it
    // is not left set.
    ~ScopedVariable() {
        if (previous_) ::setenv(name_, previous_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// A service has no display, whatever its starter has: it inherits none of the starter's desktop, and a box in it
// answers its default button at once instead of waiting for a click on the starter's screen.
TEST_F(Lifecycle, AServiceHasNotItsStartersDisplay) {
    testsupport::VirtualDisplay screen;
    // An empty display name means the virtual display server did not start.
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    SC_HANDLE service = create(u"Boxed", u"--message-box");
    ASSERT_NE(service, nullptr) << GetLastError();
    {
        // The variables are set only around StartServiceW. Leaving the block restores them, so
        // only what the service inherited at start is tested.
        ScopedVariable display("DISPLAY", screen.display()), wayland("WAYLAND_DISPLAY", "wayland-9"),
            authority("XAUTHORITY", (root_.path() / "Xauthority").string());
        ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    }
    // With the message box option, reaching RUNNING shows that the box did not wait for input on
    // the starter's display.
    EXPECT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING) << "the box waits on the starter's display";
    // Each variable's name and '=' after a terminator.
    const std::string environment =
        '\0' + readProcessFile(static_cast<pid_t>(query(service).dwProcessId), "environ");
    // The explicit length of 12 is needed because the text begins with '\0'; built from the
    // pointer alone, the string would be empty.
    EXPECT_NE(environment.find(std::string("\0ORVIK_ROOT=", 12)), std::string::npos) << "the rest is inherited";
    for (const std::string name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
        EXPECT_EQ(environment.find('\0' + name + '='), std::string::npos) << name;
    // The log line shows that the box returned its default answer by itself.
    EXPECT_NE(readFile(root_.path() / "services" / "boxed.log").find("box answered 2\n"), std::string::npos);
    CloseServiceHandle(service);
}

TEST(Dispatcher, ProgramRunDirectlyCannotConnect) {
    // Without a start channel, and with one that names a descriptor that is no channel.
    for (const char* channel : {static_cast<const char*>(nullptr), "1"}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (channel) ::setenv("ORVIK_SERVICE_CHANNEL", channel, 1);
            else ::unsetenv("ORVIK_SERVICE_CHANNEL");
            ::execl(TEST_SERVICE, TEST_SERVICE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::optional<int> status = waitForChild(child);
        ASSERT_TRUE(status) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(*status));
        // An exit status keeps only its low 8 bits, so the error code is masked with 0xFF before
        // the comparison.
        EXPECT_EQ(WEXITSTATUS(*status), static_cast<int>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT & 0xFF));
    }
}

TEST(Dispatcher, ServiceCallsOutsideAServiceFail) {
    // In a process that is not running as a service, registration fails and no handle comes back.
    EXPECT_EQ(RegisterServiceCtrlHandlerW(u"X", [](DWORD) {}), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_IN_EXE);
    SERVICE_STATUS status{};
    EXPECT_FALSE(SetServiceStatus(nullptr, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
