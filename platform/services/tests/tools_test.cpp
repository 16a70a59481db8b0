// net.exe and sc.exe run as processes from the machine's system32 against test services.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "service_fixture.h"

// Spawned tools get this process's environment, including the PATH that posix_spawnp searches for
// a launcher.
extern char** environ;

namespace {

struct ToolRun {
    // Stays -1 when the spawn fails, when the child runs past the limit of waitForChild and is
    // killed, or when it ends by a signal.
    int exitCode = -1;
    std::string out, err;
};

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Tools : public ServiceFixture {
protected:
    // Runs a system32 program with stdin on /dev/null, collecting its output and exit code; a launcher (a
    // program on the PATH and its arguments) may run it.
    ToolRun run(const char* program, std::vector<std::string> arguments, std::vector<std::string> launcher = {}) {
        // Tools are taken from system32 on the test machine root's C: drive.
        std::filesystem::path executable = root_.driveC() / "WINDOWS" / "system32" / program;
        // Each run writes these two files again, truncating them, so a run's out and err hold only
        // that run's output when it spawns.
        std::filesystem::path out = root_.path() / "tool.out", err = root_.path() / "tool.err";
        // The program word is the bare name when it runs directly and the full path behind a
        // launcher, which must find the file itself; the launcher's words then go first, e.g.
        // setpriv, its options, the path of sc.exe, query, Hidden.
        arguments.insert(arguments.begin(), launcher.empty() ? program : executable.string());
        arguments.insert(arguments.begin(), launcher.begin(), launcher.end());
        std::vector<char*> argv;
        // These pointers point into the strings of arguments, which must not change again before
        // the spawn.
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is /dev/null, so a tool that asks for input reads end of file rather than
        // waiting for the time limit.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        ToolRun result;
        // Run directly, the tool is spawned by its exact path; with a launcher, posix_spawnp looks
        // up argv[0] on the PATH.
        if ((launcher.empty() ? posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ)
                              : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)) == 0) {
            std::optional<int> status = waitForChild(pid);
            // Only a normal exit gives a code, and then only its low eight bits.
            result.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }

    // The quoted Windows path with no options, in UTF-8: the form sc.exe is given as binPath= and
    // shows back as BINARY_PATH_NAME.
    static std::string testServicePath() { return win::toUtf8(commandLine(u"")); }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Tools, ScCreatesQueriesStartsStopsAndDeletes) {
    // The dependencies in depend= are separated by '/', and qc lists them one per line below.
    ToolRun created = run("sc.exe", {"create", "Beta", "binPath=", testServicePath(), "DisplayName=", "Beta Service",
                                 "depend=", "RPCSS/EventLog", "start=", "demand"});
    EXPECT_EQ(created.exitCode, 0) << created.out;
    EXPECT_EQ(created.out, "[SC] CreateService SUCCESS\n");

    // "beta" differs from "Beta" only in case and is still refused as already existing.
    ToolRun again = run("sc.exe", {"create", "beta", "binPath=", "C:\\x.exe"});
    // The tool exits with the Win32 error, of which the exit status keeps the low byte: 1073 &
    // 0xFF is 49.
    EXPECT_EQ(again.exitCode, 1073 & 0xFF);
    EXPECT_EQ(again.out, "[SC] CreateService FAILED 1073:\n\nThe specified service already exists.\n\n");

    ToolRun config = run("sc.exe", {"qc", "Beta"});
    EXPECT_EQ(config.exitCode, 0);
    for (const char* line : {"[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: Beta\n",
                             "        TYPE               : 10  WIN32_OWN_PROCESS\n",
                             "        START_TYPE         : 3   DEMAND_START\n",
                             "        ERROR_CONTROL      : 1   NORMAL\n",
                             "        DISPLAY_NAME       : Beta Service\n",
                             "        DEPENDENCIES       : RPCSS\n                           : EventLog\n",
                             "        SERVICE_START_NAME : LocalSystem\n"})
        EXPECT_TRUE(contains(config.out, line)) << line << "in:\n" << config.out;
    EXPECT_TRUE(contains(config.out, "        BINARY_PATH_NAME   : " + testServicePath() + "\n")) << config.out;

    // A service just created and never started reads stopped, with every code, checkpoint and hint
    // zero.
    ToolRun stopped = run("sc.exe", {"query", "Beta"});
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.out,
              "\nSERVICE_NAME: Beta\n"
              "        TYPE               : 10  WIN32_OWN_PROCESS\n"
              "        STATE              : 1  STOPPED\n"
              "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
              "        WIN32_EXIT_CODE    : 0  (0x0)\n"
              "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
              "        CHECKPOINT         : 0x0\n"
              "        WAIT_HINT          : 0x0\n");

    ToolRun started = run("sc.exe", {"start", "Beta"});
    // sc start only asks for the start; the test waits for running below before it queries again.
    EXPECT_EQ(started.exitCode, 0) << started.out;
    EXPECT_TRUE(contains(started.out, "        PID                : ")) << started.out;
    SC_HANDLE service = OpenServiceW(manager_, u"Beta", SERVICE_QUERY_STATUS);
    // The service was made by sc.exe, not by create(), so it is added to created_ by hand for
    // TearDown to kill its process group should it still run.
    created_.push_back(u"Beta");
    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    ToolRun running = run("sc.exe", {"query", "beta"});
    EXPECT_TRUE(contains(running.out, "        STATE              : 4  RUNNING\n"
                                      "                                (STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"))
        << running.out;

    ToolRun stopping = run("sc.exe", {"stop", "Beta"});
    EXPECT_EQ(stopping.exitCode, 0) << stopping.out;
    // The test service reports stop pending as soon as it takes STOP, which is the state sc stop
    // prints.
    EXPECT_TRUE(contains(stopping.out, "        STATE              : 3  STOP_PENDING\n")) << stopping.out;
    ASSERT_EQ(waitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
    ToolRun notActive = run("sc.exe", {"stop", "Beta"});
    // 1062 & 0xFF is 38.
    EXPECT_EQ(notActive.exitCode, 1062 & 0xFF);
    EXPECT_EQ(notActive.out, "[SC] ControlService FAILED 1062:\n\nThe service has not been started.\n\n");
    CloseServiceHandle(service);

    ToolRun deleted = run("sc.exe", {"delete", "Beta"});
    EXPECT_EQ(deleted.exitCode, 0);
    EXPECT_EQ(deleted.out, "[SC] DeleteService SUCCESS\n");
    ToolRun missing = run("sc.exe", {"query", "Beta"});
    // After delete the name is gone: 1060 & 0xFF is 36.
    EXPECT_EQ(missing.exitCode, 1060 & 0xFF);
    EXPECT_EQ(missing.out,
              "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.\n\n");
    // A create with no binPath= is refused.
    EXPECT_NE(run("sc.exe", {"create", "Gamma", "type=", "own"}).exitCode, 0);  // no binPath
}

TEST_F(Tools, ScConfigChangesWhatItIsGivenAndKeepsTheRest) {
    ASSERT_EQ(run("sc.exe", {"create", "Delta", "binPath=", "C:\\old.exe", "DisplayName=", "Delta Service", "depend=",
                             "RPCSS", "start=", "auto"})
                  .exitCode,
              0);
    ToolRun changed =
        run("sc.exe", {"config", "Delta", "binPath=", "System32\\drivers\\delta.sys", "type=", "kernel", "depend=", ""});
    EXPECT_EQ(changed.exitCode, 0) << changed.out;
    EXPECT_EQ(changed.out, "[SC] ChangeServiceConfig SUCCESS\n");
    ToolRun config = run("sc.exe", {"qc", "Delta"});
    for (const char* line : {"        TYPE               : 1  KERNEL_DRIVER\n", "        START_TYPE         : 2   AUTO_START\n",
                             "        BINARY_PATH_NAME   : System32\\drivers\\delta.sys\n",
                             "        DEPENDENCIES       : \n", "        DISPLAY_NAME       : Delta Service\n"})
        EXPECT_TRUE(contains(config.out, line)) << line << "in:\n" << config.out;

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
    };
    // Each case is refused: a service that does not exist, EventLog, which this test did not
    // create and which config may not change, an own-process service with a boot start, and an
    // empty binary path.
    for (const Case& c : std::vector<Case>{
             {{"config", "Nope", "binPath=", "C:\\x.exe"}, 1060 & 0xFF,
              "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.\n\n"},
             {{"config", "EventLog", "start=", "demand"}, 5, "[SC] ChangeServiceConfig FAILED 5:\n\nAccess is denied.\n\n"},
             {{"config", "Delta", "type=", "own", "start=", "boot"}, 87,
              "[SC] ChangeServiceConfig FAILED 87:\n\nThe parameter is incorrect.\n\n"},
             {{"config", "Delta", "binPath=", ""}, 87, "[SC] ChangeServiceConfig FAILED 87:\n\nThe parameter is incorrect.\n\n"},
         }) {
        // Failures are labelled with the service name and the first option.
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2]);
        ToolRun refused = run("sc.exe", c.arguments);
        EXPECT_EQ(refused.exitCode, c.exitCode);
        EXPECT_EQ(refused.out, c.out);
    }
    // config with nothing to change exits with 1639 & 0xFF, that is 103.
    EXPECT_EQ(run("sc.exe", {"config", "Delta"}).exitCode, 1639 & 0xFF) << "nothing to change";
    // After all the refused cases Delta is still the kernel driver the first config made it.
    EXPECT_TRUE(contains(run("sc.exe", {"qc", "Delta"}).out, "        TYPE               : 1  KERNEL_DRIVER\n"))
        << "a refused change changes nothing";
}

// A dependency list that would make a service depend on itself, directly or through other services, is refused
// by create and config alike, and nothing of it is written.
TEST_F(Tools, ScRefusesCircularDependencies) {
    // These build create and config argument lists; dependencies go in as one '/'-separated
    // string.
    auto create = [](const std::string& name, const std::string& dependencies) {
        return std::vector<std::string>{"create", name, "binPath=", "C:\\x.exe", "depend=", dependencies};
    };
    auto config = [](const std::string& name, const std::string& dependencies) {
        return std::vector<std::string>{"config", name, "depend=", dependencies};
    };
    struct Case {
        const char* what;
        // The before commands set up the other services of a case, and each must succeed before
        // the refused command is tried.
        std::vector<std::vector<std::string>> before;  // each succeeds
        std::vector<std::string> refused;
    };
    // Names are matched regardless of case: "self" is Self, "chaina" is ChainA and "LONE" is Lone.
    for (const Case& c : std::vector<Case>{
             {"create: itself", {}, create("Self", "RPCSS/self")},
             {"create: a pair", {create("PairA", "PairB")}, create("PairB", "PairA")},
             {"create: a chain of three", {create("ChainA", "ChainB"), create("ChainB", "ChainC")},
              create("ChainC", "chaina")},
             {"config: itself", {create("Lone", "RPCSS")}, config("Lone", "RPCSS/LONE")},
             {"config: a pair", {create("DuoA", "DuoB"), create("DuoB", "")}, config("DuoB", "DuoA")},
             {"config: a chain of three", {create("TrioA", "TrioB"), create("TrioB", "TrioC"), create("TrioC", "RPCSS")},
              config("TrioC", "TrioA")},
             // A service depends on every service of a group it depends on.
             {"create: a service of the group it depends on", {},
              {"create", "Member", "binPath=", "C:\\x.exe", "group=", "Ring", "depend=", "+ring"}},
             {"config: through a group",
              {create("Needy", "+Band"), {"create", "Player", "binPath=", "C:\\x.exe", "group=", "Band"}},
              config("Player", "Needy")},
             {"config: joining a group", {create("Lead", "+Crew"), create("Tail", "Lead")},
              {"config", "Tail", "group=", "Crew"}},
         }) {
        SCOPED_TRACE(c.what);
        // Services from earlier cases stay for the rest of the test, so every case uses names of
        // its own.
        for (const auto& arguments : c.before) ASSERT_EQ(run("sc.exe", arguments).exitCode, 0) << arguments[1];
        const std::string& name = c.refused[1];
        // For a create the entry does not exist yet, so qc fails both times and the equal outputs
        // show no service was made.
        const ToolRun entryBefore = run("sc.exe", {"qc", name});
        const ToolRun refused = run("sc.exe", c.refused);
        const std::string call = c.refused[0] == "create" ? "CreateService" : "ChangeServiceConfig";
        // 1059 & 0xFF is 35.
        EXPECT_EQ(refused.exitCode, 1059 & 0xFF);
        EXPECT_EQ(refused.out, "[SC] " + call + " FAILED 1059:\n\nCircular service dependency was specified.\n\n");
        EXPECT_EQ(run("sc.exe", {"qc", name}).out, entryBefore.out) << "nothing is written";
    }
    // Services that share a dependency make no cycle.
    for (const auto& arguments : {create("Base", ""), create("Left", "Base"), create("Right", "Base"),
                                  create("Top", "Left/Right")})
        EXPECT_EQ(run("sc.exe", arguments).exitCode, 0) << arguments[1];
    EXPECT_EQ(run("sc.exe", config("Base", "RPCSS")).exitCode, 0);
}

// A dependency written with '+' before it is on a load order group: it goes to DependOnGroup without the '+', the
// others to DependOnService, and qc shows both. A '+' without a name is refused, and nothing is written.
TEST_F(Tools, ScKeepsGroupDependenciesApartFromServices) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char16_t* service;
        // registryString gives the raw values with their terminators, so the expected strings
        // carry embedded nulls and are built with explicit lengths: u"grp\0\0" with a length of 5,
        // which a plain literal would cut at the first null.
        std::u16string services, groups;  // the values with their terminators
        std::string shown;                // qc's dependencies, after "DEPENDENCIES       : "
    };
    // none is the marker registryString returns when the value is absent: after Grouped is set to
    // EventLog its DependOnGroup is gone.
    const std::u16string none = u"<no value>";
    const std::string more = "\n                           : ";
    // The cases run in order and build on each other: the config cases change the Mixed and
    // Grouped entries the create cases made.
    for (const Case& c : std::vector<Case>{
             {{"create", "Grouped", "binPath=", "C:\\x.exe", "depend=", "+grp"}, 0, u"Grouped", none,
              std::u16string(u"grp\0\0", 5), "+grp"},
             {{"create", "Mixed", "binPath=", "C:\\x.exe", "depend=", "+Net Group/RPCSS"}, 0, u"Mixed",
              std::u16string(u"RPCSS\0\0", 7), std::u16string(u"Net Group\0\0", 11), "RPCSS" + more + "+Net Group"},
             {{"config", "Mixed", "depend=", "+a/+b"}, 0, u"Mixed", none, std::u16string(u"a\0b\0\0", 5),
              "+a" + more + "+b"},
             {{"config", "Grouped", "depend=", "EventLog"}, 0, u"Grouped", std::u16string(u"EventLog\0\0", 10), none,
              "EventLog"},
             {{"config", "Mixed", "depend=", "RPCSS/+"}, 87, u"Mixed", none, std::u16string(u"a\0b\0\0", 5),
              "+a" + more + "+b"},
             {{"create", "Bare", "binPath=", "C:\\x.exe", "depend=", "+"}, 87, u"Bare", u"<no key>", u"<no key>", ""},
         }) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments.back());
        ToolRun result = run("sc.exe", c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
        EXPECT_EQ(registryString(c.service, u"DependOnService", REG_MULTI_SZ), c.services);
        EXPECT_EQ(registryString(c.service, u"DependOnGroup", REG_MULTI_SZ), c.groups);
        if (c.exitCode) {
            EXPECT_TRUE(contains(result.out, " FAILED 87:\n\nThe parameter is incorrect.\n\n")) << result.out;
        }
        // Bare has no entry, so qc is skipped for it.
        if (!c.shown.empty()) {
            ToolRun config = run("sc.exe", {"qc", c.arguments[1]});
            // Matching up to SERVICE_START_NAME checks the whole dependency block, so an extra
            // entry fails as well.
            EXPECT_TRUE(contains(config.out, "        DEPENDENCIES       : " + c.shown + "\n        SERVICE_START_NAME"))
                << config.out;
        }
    }
}

// ImagePath is written REG_EXPAND_SZ by create and config, and stays so when config leaves the path alone; a
// service created or set as a kernel driver gets no account.
TEST_F(Tools, ScKeepsImagePathExpandableAndGivesADriverNoAccount) {
    // Written is made straight in the registry with only a Type and an expandable ImagePath, so
    // config has a path it is not given and must keep.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Written", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD kernel = SERVICE_KERNEL_DRIVER;
    const std::u16string image = u"System32\\drivers\\written.sys";
    RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kernel), sizeof kernel);
    RegSetValueExW(key, u"ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                   static_cast<DWORD>((image.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    struct Case {
        std::vector<std::string> arguments;
        const char16_t* service;
        std::u16string imagePath, objectName;  // objectName empty: no value
    };
    const std::u16string localSystem = u"LocalSystem";
    // The cases run in order: Own is created as an own-process service with the LocalSystem
    // account, then made a kernel driver, which takes the account away.
    for (const Case& c : std::vector<Case>{
             {{"create", "Own", "binPath=", "C:\\own.exe"}, u"Own", u"C:\\own.exe", localSystem},
             {{"create", "Drv", "binPath=", "System32\\drivers\\drv.sys", "type=", "kernel"}, u"Drv",
              u"System32\\drivers\\drv.sys", u""},
             {{"config", "Own", "binPath=", "System32\\drivers\\own.sys", "type=", "kernel"}, u"Own",
              u"System32\\drivers\\own.sys", u""},
             {{"config", "Written", "start=", "auto"}, u"Written", image, u""},
         }) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments[2]);
        ToolRun result = run("sc.exe", c.arguments);
        ASSERT_EQ(result.exitCode, 0) << result.out;
        // registryString returns the terminator, so one is added to the expected path.
        EXPECT_EQ(registryString(c.service, u"ImagePath", REG_EXPAND_SZ), c.imagePath + u'\0');
        // An empty objectName means the ObjectName value must be absent.
        EXPECT_EQ(registryString(c.service, u"ObjectName", REG_SZ),
                  c.objectName.empty() ? u"<no value>" : c.objectName + u'\0');
    }
}

TEST_F(Tools, NetStartsAndStopsByServiceOrDisplayName) {
    SC_HANDLE service = create(u"SNMP", u"", {}, u"SNMP Service");
    ASSERT_NE(service, nullptr) << GetLastError();

    // net takes the service name regardless of case and prints the display name.
    ToolRun start = run("net.exe", {"start", "snmp"});
    EXPECT_EQ(start.exitCode, 0) << start.err;
    EXPECT_EQ(start.out, "The SNMP Service service is starting.\nThe SNMP Service service was started successfully.\n\n");
    EXPECT_EQ(query(service).dwCurrentState, SERVICE_RUNNING);

    // The display name finds the same service, and the verb is case-insensitive; net's errors go
    // to stderr with exit code 2.
    ToolRun again = run("net.exe", {"START", "SNMP Service"});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_EQ(again.err,
              "The requested service has already been started.\n\nMore help is available by typing NET HELPMSG 2182.\n\n");

    ToolRun stop = run("net.exe", {"stop", "snmp"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(stop.out, "The SNMP Service service is stopping.\nThe SNMP Service service was stopped successfully.\n\n");
    EXPECT_EQ(query(service).dwCurrentState, SERVICE_STOPPED);

    ToolRun notStarted = run("net.exe", {"stop", "snmp"});
    EXPECT_EQ(notStarted.exitCode, 2);
    EXPECT_EQ(notStarted.err,
              "The SNMP Service service is not started.\n\nMore help is available by typing NET HELPMSG 3521.\n\n");

    ToolRun invalid = run("net.exe", {"start", "NoSuchService"});
    EXPECT_EQ(invalid.exitCode, 2);
    EXPECT_EQ(invalid.err, "The service name is invalid.\n\nMore help is available by typing NET HELPMSG 2185.\n\n");
    // The test service is not started with --pausable; net pause on a service that is not running
    // exits with 1.
    EXPECT_EQ(run("net.exe", {"pause", "snmp"}).exitCode, 1);
    CloseServiceHandle(service);
}

TEST_F(Tools, NetReportsAServiceThatCannotStart) {
    // The service is disabled, so the start is refused and net shows the system error on stderr.
    SC_HANDLE off = create(u"Off", u"", {}, u"Switched Off", SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED);
    ASSERT_NE(off, nullptr) << GetLastError();
    ToolRun start = run("net.exe", {"start", "Off"});
    EXPECT_EQ(start.exitCode, 2);
    EXPECT_EQ(start.err,
              "System error 1058 has occurred.\n\nThe service cannot be started, either because it is disabled or "
              "because it has no enabled devices associated with it.\n\n");
    CloseServiceHandle(off);
}

TEST_F(Tools, NetStopStopsDependentServicesFirst) {
    // SNMP stays stop pending for 300 ms after its STOP, so finding it stopped right after net
    // returns shows that net waited for it.
    SC_HANDLE snmp = create(u"SNMP", u"--stop-delay=300", {}, u"SNMP Service");
    SC_HANDLE agent = create(u"Agent", u"", {u"SNMP"}, u"Agent Host");
    ASSERT_TRUE(snmp && agent) << GetLastError();
    // Only Agent is started; SNMP, its dependency, is started with it, and net stop then reports
    // SNMP stopped as well.
    ASSERT_TRUE(StartServiceW(agent, 0, nullptr)) << GetLastError();
    ASSERT_EQ(waitForState(agent, SERVICE_RUNNING), SERVICE_RUNNING);

    ToolRun stop = run("net.exe", {"stop", "SNMP"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    // The dependents are listed by display name and stopped before the service named, each with
    // its own pair of lines.
    EXPECT_EQ(stop.out,
              "The following services are dependent on the SNMP Service service.\n"
              "Stopping the SNMP Service service will also stop these services.\n\n"
              "   Agent Host\n\n"
              "The Agent Host service is stopping.\nThe Agent Host service was stopped successfully.\n\n"
              "The SNMP Service service is stopping.\nThe SNMP Service service was stopped successfully.\n\n");
    EXPECT_EQ(query(agent).dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(query(snmp).dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(agent);
    CloseServiceHandle(snmp);
}

// A status record the caller may not read fails the calls that need it with the error met; the service runs on.
TEST_F(Tools, AStatusThatCannotBeReadIsReportedAsTheError) {
    SC_HANDLE service = create(u"Hidden", u"", {}, u"Hidden Service");
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_EQ(waitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
    // Kept to show after the failed calls that the same process still runs.
    const DWORD pid = query(service).dwProcessId;
    const std::filesystem::path records = root_.path() / "services";
    struct stat before {};
    ASSERT_EQ(::stat(records.c_str(), &before), 0);
    // Mode 0 on the status record folder lets no caller that the file modes bind read the records.
    ASSERT_EQ(::chmod(records.c_str(), 0), 0);
    // Root reads any folder: as root, the tools run without the capabilities that pass over file modes.
    std::vector<std::string> caller;
    // The inheritable and bounding sets drop both capabilities, so the tool is bound by the
    // folder's mode even as root.
    if (::geteuid() == 0)
        caller = {"setpriv", "--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search"};
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out, err;
    };
    // net prints the system error on stderr and exits 2; sc prints on stdout and exits with the
    // error, 5.
    const std::string denied = "System error 5 has occurred.\n\nAccess is denied.\n\n";
    for (const Case& c : std::vector<Case>{
             {"sc.exe", {"query", "Hidden"}, 5, "[SC] QueryService FAILED 5:\n\nAccess is denied.\n\n", ""},
             {"sc.exe", {"stop", "Hidden"}, 5, "[SC] ControlService FAILED 5:\n\nAccess is denied.\n\n", ""},
             {"sc.exe", {"start", "Hidden"}, 5, "[SC] StartService FAILED 5:\n\nAccess is denied.\n\n", ""},
             {"net.exe", {"stop", "Hidden"}, 2, "", denied},
             {"net.exe", {"start", "Hidden"}, 2, "", denied},
         }) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments[0]);
        ToolRun result = run(c.program, c.arguments, caller);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // The permission bits read before are set again; & 07777 drops the file type bits of st_mode.
    ASSERT_EQ(::chmod(records.c_str(), before.st_mode & 07777), 0);
    EXPECT_EQ(query(service).dwCurrentState, SERVICE_RUNNING);
    // The same pid shows that the service was neither stopped nor restarted by the calls that
    // failed.
    EXPECT_EQ(query(service).dwProcessId, pid);
    CloseServiceHandle(service);
}

}  // namespace
