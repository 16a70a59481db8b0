// Local servers in their own processes: activation, typed calls, objects and arrays crossing, error info,
// disconnection, dead servers and clients, the STA, the singleton and the caller check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_interfaces.h"
#include "testsupport/scoped_machine_root.h"
#include "win/files.h"
#include "win/services.h"
#include "win/sync.h"
#include "win/text.h"

extern char** environ;

namespace {

constexpr HRESULT serverUnavailable = static_cast<HRESULT>(0x800706BAu);

// Runs a test client with its stdin and stdout on pipes.
struct ClientProcess {
    pid_t pid = -1;
    FILE* output = nullptr;
    int input = -1;

    explicit ClientProcess(std::vector<std::string> args) {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        std::vector<char*> argv{const_cast<char*>(ORVIK_COM_TEST_CLIENT)};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, ORVIK_COM_TEST_CLIENT, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        output = fdopen(out[0], "r");
        input = in[1];
    }
    std::string line() {
        char buffer[256] = {};
        return output && std::fgets(buffer, sizeof buffer, output) ? std::string(buffer) : std::string();
    }
    void say(const char* text) {
        if (write(input, text, std::strlen(text)) < 0) ADD_FAILURE() << "client gone";
    }
    int wait() {
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~ClientProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait();
        }
        if (output) std::fclose(output);
        if (input >= 0) close(input);
    }
};

class OutOfProcess : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        setenv("ORVIK_COM_TEST_APARTMENT", GetParam(), 1);
        win::com::Registrar registrar;
        registrar.addReplacement(u"SERVER", win::toUtf16(ORVIK_COM_TEST_SERVER));
        ASSERT_EQ(registrar.registerScript(uR"(HKCR { NoRemove CLSID {
            ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012220} = s 'Calc' { LocalServer32 = s 'Z:%SERVER%' }
            ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012221} = s 'SharedCalc' { LocalServer32 = s 'Z:%SERVER%' }
            ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012223} = s 'Remote' { LocalServer32 = s 'Z:%SERVER% -Remote' } } })"),
                  S_OK);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc,
                                   reinterpret_cast<void**>(&calc)),
                  S_OK);
        ASSERT_EQ(calc->get_ProcessId(&serverPid), S_OK);
        ASSERT_NE(serverPid, getpid());
    }
    void TearDown() override {
        if (calc) calc->Release();
        if (serverPid > 0) {
            kill(serverPid, SIGKILL);
            waitpid(serverPid, nullptr, 0);
        }
        CoUninitialize();
    }

    LONG liveItems() {
        LONG count = -1;
        EXPECT_EQ(calc->get_LiveItems(&count), S_OK);
        return count;
    }

    testsupport::ScopedMachineRoot root;
    ICalc* calc = nullptr;
    LONG serverPid = 0;
};

TEST_P(OutOfProcess, TypedCallsCarryValuesStringsAndErrorInfo) {
    LONG sum = 0;
    ASSERT_EQ(calc->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    BSTR text = SysAllocString(u"h\u00e9llo, w\u00f6rld");
    BSTR copy = nullptr;
    ASSERT_EQ(calc->Echo(text, &copy), S_OK);
    EXPECT_EQ(std::u16string(copy), std::u16string(text));
    SysFreeString(copy);
    ASSERT_EQ(calc->Echo(nullptr, &copy), S_OK);  // a null BSTR stays null
    EXPECT_EQ(copy, nullptr);
    ASSERT_EQ(calc->put_Name(text), S_OK);
    ASSERT_EQ(calc->get_Name(&copy), S_OK);
    EXPECT_EQ(std::u16string(copy), std::u16string(text));
    SysFreeString(copy);
    SysFreeString(text);

    EXPECT_EQ(calc->Echo(nullptr, nullptr), E_POINTER);  // the server's own check, across
    BSTR why = SysAllocString(u"it broke");
    EXPECT_EQ(calc->Fail(why), E_FAIL);
    SysFreeString(why);
    IErrorInfo* error = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
    BSTR description = nullptr;
    error->GetDescription(&description);
    EXPECT_EQ(std::u16string(description), u"it broke");
    GUID guid{};
    error->GetGUID(&guid);
    EXPECT_TRUE(guid == IID_ICalc);
    SysFreeString(description);
    error->Release();

    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(calc->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ICalc), S_OK);
    support->Release();
    IEnumItems* notThere = nullptr;
    EXPECT_EQ(calc->QueryInterface(IID_IEnumItems, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);
}

TEST_P(OutOfProcess, LateBindingGoesThroughTheServersIDispatch) {
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(calc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Add")};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    VARIANT args[2] = {};
    args[0].vt = VT_I4;
    args[0].lVal = 1;
    args[1].vt = VT_I4;
    args[1].lVal = 2;
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result{};
    ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 3);
    VARIANT why{};
    why.vt = VT_BSTR;
    why.bstrVal = SysAllocString(u"late failure");
    DISPPARAMS one{&why, nullptr, 1, 0};
    EXCEPINFO exception{};
    ASSERT_EQ(dispatch->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &one, &result, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_FAIL);
    EXPECT_EQ(std::u16string(exception.bstrDescription), u"late failure");
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    VariantClear(&why);
    dispatch->Release();
}

TEST_P(OutOfProcess, EnumeratedProxiesOutliveTheEnumerator) {
    IEnumItems* items = nullptr;
    ASSERT_EQ(calc->Items(4, &items), S_OK);
    IItem* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(items->Next(1, got, nullptr), S_OK);
    got[0]->Release();
    EXPECT_EQ(items->Next(2, got, nullptr), E_POINTER);  // the server's own check, across
    ASSERT_EQ(items->Next(3, got, &fetched), S_OK);
    ASSERT_EQ(fetched, 3u);
    IEnumItems* clone = nullptr;
    ASSERT_EQ(items->Reset(), S_OK);
    ASSERT_EQ(items->Clone(&clone), S_OK);
    items->Release();
    for (ULONG i = 0; i < fetched; ++i) {
        BSTR label = nullptr;
        ASSERT_EQ(got[i]->get_Label(&label), S_OK);
        EXPECT_EQ(std::u16string(label), u"item " + std::u16string(1, static_cast<char16_t>(u'1' + i)));
        SysFreeString(label);
        LONG value = 0;
        ASSERT_EQ(got[i]->get_Property(5, &value), S_OK);
        EXPECT_EQ(value, static_cast<LONG>((i + 1) * 100 + 5));
    }
    // An interface pointer goes back to its server as the server's own object.
    BSTR label = nullptr;
    ASSERT_EQ(calc->LabelOf(got[0], &label), S_OK);
    EXPECT_EQ(std::u16string(label), u"item 1");
    SysFreeString(label);
    for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
    ASSERT_EQ(clone->Skip(4), S_FALSE);
    clone->Release();
    EXPECT_EQ(liveItems(), 0);
}

// An IMarshalByValue object whose interface has only reads of values travels as a copy: the copy answers
// them itself, early and late bound, leaves nothing behind in the server and outlives it. One whose
// interface has any other call travels as a reference.
TEST_P(OutOfProcess, ByValueObjectsTravelAsCopies) {
    IValue* value = nullptr;
    ASSERT_EQ(calc->Value(7, &value), S_OK);
    EXPECT_EQ(liveItems(), 0);
    IUnknown* identity = nullptr;
    IUnknown* again = nullptr;
    IDispatch* dispatch = nullptr;
    IItem* notThere = nullptr;
    ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    ASSERT_EQ(identity->QueryInterface(IID_IValue, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, static_cast<IUnknown*>(value));
    again->Release();
    EXPECT_EQ(identity->QueryInterface(IID_IItem, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);
    ASSERT_EQ(identity->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    identity->Release();
    EXPECT_EQ(value->get_Label(nullptr), E_POINTER);

    IEnumItems* items = nullptr;
    IItem* item = nullptr;
    ASSERT_EQ(calc->ValueItems(1, &items), S_OK);
    ASSERT_EQ(items->Next(1, &item, nullptr), S_OK);
    items->Release();
    EXPECT_EQ(liveItems(), 1);
    LONG property = 0;
    EXPECT_EQ(item->get_Property(3, &property), S_OK);
    EXPECT_EQ(property, 3);
    BSTR label = nullptr;
    ASSERT_EQ(calc->LabelOf(item, &label), S_OK);  // goes home as the server's own object
    EXPECT_EQ(std::u16string(label), u"item 0");
    SysFreeString(label);
    item->Release();
    EXPECT_EQ(liveItems(), 0);

    kill(serverPid, SIGKILL);
    waitpid(serverPid, nullptr, 0);
    serverPid = 0;
    ASSERT_EQ(value->get_Label(&label), S_OK);
    EXPECT_EQ(std::u16string(label), u"value 7");
    SysFreeString(label);
    LONG number = 0;
    ASSERT_EQ(value->get_Number(&number), S_OK);
    EXPECT_EQ(number, 7);
    DISPPARAMS none{};
    VARIANT result{};
    ASSERT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);
    dispatch->Release();
    value->Release();
}

TEST_P(OutOfProcess, SafeArraysOfStringsAndInterfacesCross) {
    SAFEARRAY* names = nullptr;
    ASSERT_EQ(calc->Names(&names), S_OK);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(names, &vt);
    EXPECT_EQ(vt, VT_BSTR);
    BSTR* strings = nullptr;
    ASSERT_EQ(SafeArrayAccessData(names, reinterpret_cast<void**>(&strings)), S_OK);
    EXPECT_EQ(std::u16string(strings[0]), u"Arbiter");
    EXPECT_EQ(std::u16string(strings[1]), u"Miu");
    SafeArrayUnaccessData(names);
    SafeArrayDestroy(names);

    SAFEARRAY* items = nullptr;
    ASSERT_EQ(calc->ItemArray(2, &items), S_OK);
    IUnknown** elements = nullptr;
    ASSERT_EQ(SafeArrayAccessData(items, reinterpret_cast<void**>(&elements)), S_OK);
    IItem* second = nullptr;
    ASSERT_EQ(elements[1]->QueryInterface(IID_IItem, reinterpret_cast<void**>(&second)), S_OK);
    SafeArrayUnaccessData(items);
    SafeArrayDestroy(items);
    EXPECT_EQ(liveItems(), 1);
    BSTR label = nullptr;
    ASSERT_EQ(second->get_Label(&label), S_OK);
    EXPECT_EQ(std::u16string(label), u"item 1");
    SysFreeString(label);
    second->Release();
    EXPECT_EQ(liveItems(), 0);

    SAFEARRAY* values = SafeArrayCreateVector(VT_I4, 1, 3);
    for (LONG i = 1; i <= 3; ++i) SafeArrayPutElement(values, &i, &i);
    LONG total = 0;
    ASSERT_EQ(calc->Total(values, &total), S_OK);
    EXPECT_EQ(total, 6);
    SafeArrayDestroy(values);
}

TEST_P(OutOfProcess, DisconnectedObjectFailsWithRpcEDisconnected) {
    SAFEARRAY* items = nullptr;
    ASSERT_EQ(calc->ItemArray(1, &items), S_OK);
    IUnknown** elements = nullptr;
    SafeArrayAccessData(items, reinterpret_cast<void**>(&elements));
    IItem* item = nullptr;
    ASSERT_EQ(elements[0]->QueryInterface(IID_IItem, reinterpret_cast<void**>(&item)), S_OK);
    SafeArrayUnaccessData(items);
    SafeArrayDestroy(items);
    ASSERT_EQ(calc->DisconnectItem(item), S_OK);
    BSTR label = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(item->get_Label(&label), RPC_E_DISCONNECTED);
    EXPECT_EQ(label, nullptr);
    item->Release();
    EXPECT_EQ(liveItems(), 0);
}

TEST_P(OutOfProcess, ReleaseDoesNotWaitForACallInFlight) {
    SAFEARRAY* items = nullptr;
    ASSERT_EQ(calc->ItemArray(1, &items), S_OK);
    IUnknown* item = nullptr;
    LONG index = 0;
    ASSERT_EQ(SafeArrayGetElement(items, &index, &item), S_OK);
    SafeArrayDestroy(items);
    std::thread caller([this] {
        LONG overlapping = 0;
        EXPECT_EQ(calc->Pause(500, &overlapping), S_OK);
    });
    usleep(100000);
    auto start = std::chrono::steady_clock::now();
    item->Release();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    caller.join();
    EXPECT_EQ(liveItems(), 0);
}

TEST_P(OutOfProcess, DeadServerFailsFast) {
    kill(serverPid, SIGKILL);
    waitpid(serverPid, nullptr, 0);
    serverPid = 0;
    auto start = std::chrono::steady_clock::now();
    LONG sum = 0;
    EXPECT_EQ(calc->Add(1, 2, &sum), static_cast<HRESULT>(0x800706BAu));
    EXPECT_EQ(calc->Add(1, 2, &sum), static_cast<HRESULT>(0x800706BAu));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    // Its class file is left behind; the next activation starts a new server.
    ICalc* again = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, reinterpret_cast<void**>(&again)),
              S_OK);
    ASSERT_EQ(again->get_ProcessId(&serverPid), S_OK);
    EXPECT_EQ(again->Add(1, 2, &sum), S_OK);
    again->Release();
}

// A child process that has ended: reaped, or left a zombie (until the caller reaps it).
pid_t endedChild(bool reaped) {
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | (reaped ? 0 : WNOWAIT));
    return ended;
}

// A socket file named for a process that has ended, as a killed server leaves it.
std::filesystem::path leftEndpoint(pid_t ended = endedChild(true)) {
    const auto path = win::machineRoot() / "run" / "com" / (std::to_string(ended) + ".sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    return path;
}

TEST_P(OutOfProcess, ActivationAfterTheServerWasKilledStartsANewOneAtOnce) {
    const auto deadEndpoint = win::machineRoot() / "run" / "com" / (std::to_string(serverPid) + ".sock");
    const auto otherDeadEndpoint = leftEndpoint();  // named by no class file
    ASSERT_TRUE(std::filesystem::exists(deadEndpoint));
    kill(serverPid, SIGKILL);
    waitpid(serverPid, nullptr, 0);
    const LONG deadPid = std::exchange(serverPid, 0);

    // The connection cached from the calls before has seen no failed call.
    ICalc* again = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, reinterpret_cast<void**>(&again)),
              S_OK);
    ASSERT_EQ(again->get_ProcessId(&serverPid), S_OK);
    EXPECT_NE(serverPid, deadPid);
    LONG sum = 0;
    EXPECT_EQ(again->Add(1, 2, &sum), S_OK);
    again->Release();
    EXPECT_FALSE(std::filesystem::exists(deadEndpoint)) << "the killed server's socket is removed";
    EXPECT_FALSE(std::filesystem::exists(otherDeadEndpoint)) << "the new server removes dead sockets";
}

// The server is killed as it takes the create request, the connection cached from the calls before having
// passed every check up to that use: the activation finds it dead and starts a new server, round after
// round. It tries once more only: a server that dies again fails the activation.
TEST_P(OutOfProcess, ActivationOutlivesAServerKilledUnderIt) {
    const auto killOnCreate = win::machineRoot() / "kill-on-create";
    struct Case {
        int kills;
        HRESULT result;
        int killsLeft;
    };
    for (const Case& round : {Case{1, S_OK, 0}, Case{1, S_OK, 0}, Case{1, S_OK, 0}, Case{3, serverUnavailable, 1}}) {
        std::ofstream{killOnCreate} << round.kills;
        ICalc* again = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, reinterpret_cast<void**>(&again)),
                  round.result);
        int killsLeft = -1;
        std::ifstream{killOnCreate} >> killsLeft;
        EXPECT_EQ(killsLeft, round.killsLeft);
        serverPid = 0;  // killed, and reaped by the process that started it
        if (!again) break;
        calc->Release();
        calc = again;
        ASSERT_EQ(calc->get_ProcessId(&serverPid), S_OK);
    }
}

// Sockets of this process (a connection holds one).
int openSockets() {
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;  // the iterator's own descriptor, closed meanwhile
        sockets += std::filesystem::read_symlink(entry.path(), gone).string().starts_with("socket:") ? 1 : 0;
    }
    return sockets;
}

TEST_P(OutOfProcess, DeadConnectionClosesItsSocketThoughItsProxiesLive) {
    auto killServer = [this] {
        kill(serverPid, SIGKILL);
        waitpid(std::exchange(serverPid, 0), nullptr, 0);
    };
    killServer();
    LONG sum = 0;
    ASSERT_EQ(calc->Add(1, 2, &sum), serverUnavailable);
    const int sockets = openSockets();
    std::vector<ICalc*> proxies;
    for (int round = 0; round < 3; ++round) {
        ICalc* again = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, reinterpret_cast<void**>(&again)),
                  S_OK);
        proxies.push_back(again);
        ASSERT_EQ(again->get_ProcessId(&serverPid), S_OK);
        killServer();
        EXPECT_EQ(again->Add(1, 2, &sum), serverUnavailable);
        EXPECT_EQ(openSockets(), sockets) << "round " << round;
        EXPECT_EQ(again->Add(1, 2, &sum), serverUnavailable) << "round " << round;
    }
    for (ICalc* proxy : proxies) proxy->Release();
}

// A server that ends cleanly takes its endpoint with it; the sweep of a new server takes a zombie's.
TEST_P(OutOfProcess, EndpointsGoWithTheirServers) {
    const auto endpoint = win::machineRoot() / "run" / "com" / (std::to_string(serverPid) + ".sock");
    ASSERT_TRUE(std::filesystem::exists(endpoint));
    calc->Release();  // its last client: the server ends
    calc = nullptr;
    waitpid(std::exchange(serverPid, 0), nullptr, 0);
    EXPECT_FALSE(std::filesystem::exists(endpoint)) << "a server that ended cleanly";

    const pid_t zombie = endedChild(false);
    const auto zombieEndpoint = leftEndpoint(zombie);
    ASSERT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, reinterpret_cast<void**>(&calc)),
              S_OK);
    ASSERT_EQ(calc->get_ProcessId(&serverPid), S_OK);
    EXPECT_FALSE(std::filesystem::exists(zombieEndpoint)) << "a zombie's";
    waitpid(zombie, nullptr, 0);
}

TEST_P(OutOfProcess, KilledClientLeavesNoObjectBehind) {
    {
        ClientProcess client({"hold", "5"});
        ASSERT_EQ(client.line(), "ready 5\n");
        EXPECT_EQ(liveItems(), 5);
    }  // killed
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (liveItems() != 0 && std::chrono::steady_clock::now() < deadline) usleep(10000);
    EXPECT_EQ(liveItems(), 0);
}

TEST_P(OutOfProcess, SingletonIsSharedByClientProcesses) {
    ClientProcess first({"shared"});
    std::string a = first.line();
    first.wait();
    ClientProcess second({"shared"});
    std::string b = second.line();
    second.wait();
    long pidA = 0, valueA = 0, pidB = 0, valueB = 0;
    ASSERT_EQ(std::sscanf(a.c_str(), "%ld %ld", &pidA, &valueA), 2);
    ASSERT_EQ(std::sscanf(b.c_str(), "%ld %ld", &pidB, &valueB), 2);
    EXPECT_EQ(pidA, serverPid);
    EXPECT_EQ(pidB, serverPid);
    EXPECT_EQ(valueA, 1);
    EXPECT_EQ(valueB, 2);
}

TEST_P(OutOfProcess, ConcurrentClientsOverlapOnlyInTheMta) {
    ClientProcess first({"pause", "300"});
    ClientProcess second({"pause", "300"});
    ASSERT_EQ(first.line(), "ready\n");
    ASSERT_EQ(second.line(), "ready\n");
    first.say("go\n");
    second.say("go\n");
    long overlapFirst = std::stol(first.line()), overlapSecond = std::stol(second.line());
    if (std::string(GetParam()) == "sta")
        EXPECT_EQ(overlapFirst + overlapSecond, 0);  // one call at a time
    else
        EXPECT_EQ(overlapFirst + overlapSecond, 1);
}

// The server's call out holds in the Remote server until the test lets it go, so the other client's call
// (its object made before) arrives while the call out is surely in progress.
TEST_P(OutOfProcess, StaWaitingOnAnOutgoingCallTakesNoIncomingCall) {
    HANDLE paused = CreateEventW(nullptr, TRUE, FALSE, testcom::pausedEventName);
    HANDLE resume = CreateEventW(nullptr, TRUE, FALSE, testcom::resumeEventName);
    ClientProcess other({"pause", "0"});
    bool ready = other.line() == "ready\n";
    LONG outerOverlap = -1;
    std::thread caller([&] { EXPECT_EQ(calc->CallOut(-1, &outerOverlap), S_OK); });
    bool inside = WaitForSingleObject(paused, 30000) == WAIT_OBJECT_0;
    long overlap = -1;
    if (ready && inside) {
        other.say("go\n");
        if (std::string(GetParam()) == "sta") {
            usleep(300000);  // time to take the call wrongly; the call out then ends
            SetEvent(resume);
            overlap = std::stol(other.line());
        } else {
            overlap = std::stol(other.line());  // taken while the call out holds
            SetEvent(resume);
        }
    }
    SetEvent(resume);
    caller.join();
    CloseHandle(paused);
    CloseHandle(resume);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(inside);
    EXPECT_EQ(overlap, std::string(GetParam()) == "sta" ? 0 : 1);
}

TEST_P(OutOfProcess, CallerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
    chmod(root.path().c_str(), 0755);
    {  // the endpoint's socket, as the server made it, is closed to others
        ClientProcess client({"nobody"});
        EXPECT_EQ(client.line(), "80070005\n");
    }
    // Let nobody reach the endpoint's files, so that the endpoint's own check answers.
    for (const auto& entry : std::filesystem::directory_iterator(root.path() / "run" / "com"))
        chmod(entry.path().c_str(), entry.path().extension() == ".sock" ? 0666 : 0644);
    ClientProcess client({"nobody"});
    EXPECT_EQ(client.line(), "80070005\n");
    LONG sum = 0;
    EXPECT_EQ(calc->Add(1, 1, &sum), S_OK);  // the server lives on
}

INSTANTIATE_TEST_SUITE_P(Apartments, OutOfProcess, ::testing::Values("sta", "mta"));

}  // namespace

namespace {

TEST(Activation, ReportsUnregisteredClassesAndServersThatFailToStart) {
    testsupport::ScopedMachineRoot root;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const CLSID unknown = {0x6A1C0E51, 0x2B7D, 0x4C3A, {0x9E, 0x11, 0x50, 0x6B, 0x7A, 0x01, 0x22, 0x2F}};
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    win::com::Registrar registrar;
    registrar.addReplacement(u"SERVER", win::toUtf16(ORVIK_COM_TEST_SERVER));
    ASSERT_EQ(registrar.registerScript(uR"(HKCR { NoRemove CLSID {
        ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A01222F} = s 'Quitter' { LocalServer32 = s 'Z:%SERVER% -Exit' }
        ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012220} = s 'Missing' { LocalServer32 = s 'Z:\no\such.exe' } } })"),
              S_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    CoUninitialize();
}

TEST(Activation, RunsAnUnquotedServerPathWithBlanks) {
    testsupport::ScopedMachineRoot root;
    const auto folder = root.driveC() / "Program Files" / "Test Server";
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(ORVIK_COM_TEST_SERVER, folder / "server.exe");
    win::com::Registrar registrar;
    ASSERT_EQ(registrar.registerScript(uR"(HKCR { NoRemove CLSID {
        ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012220} = s 'Calc' {
            LocalServer32 = s 'C:\Program Files\Test Server\server.exe' } } })"),
              S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ICalc* calc = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, reinterpret_cast<void**>(&calc)),
              S_OK);
    LONG pid = 0;
    EXPECT_EQ(calc->get_ProcessId(&pid), S_OK);
    calc->Release();  // its last client: the server ends
    if (pid > 0) waitpid(pid, nullptr, 0);
    CoUninitialize();
}

TEST(ServiceActivation, StartsTheServiceItsAppIdNames) {
    if (geteuid() != 0) GTEST_SKIP() << "only root creates services";
    testsupport::ScopedMachineRoot root;
    const std::u16string server = u"Z:" + win::toUtf16(ORVIK_COM_TEST_SERVER);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = CreateServiceW(manager, u"ComTestSvc", u"ComTestSvc", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       (server + u" -Service").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    win::com::Registrar registrar;
    ASSERT_EQ(registrar.registerScript(uR"(HKCR {
        NoRemove CLSID { ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012220} = s 'Calc' {
            val AppID = s '{6A1C0E51-2B7D-4C3A-9E11-506B7A012230}' } }
        NoRemove AppID { ForceRemove {6A1C0E51-2B7D-4C3A-9E11-506B7A012230} = s 'Calc' {
            val LocalService = s 'ComTestSvc'
            val ServiceParameters = s '-Service' } } })"),
              S_OK);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ICalc* calc = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Calc, nullptr, CLSCTX_ALL, IID_ICalc, reinterpret_cast<void**>(&calc)), S_OK);
    SERVICE_STATUS_PROCESS process{};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                                     sizeof process, &needed));
    EXPECT_EQ(process.dwCurrentState, SERVICE_RUNNING);
    const pid_t servicePid = static_cast<pid_t>(process.dwProcessId);
    SERVICE_STATUS status{};
    LONG sum = 0;
    EXPECT_EQ(calc->Add(2, 2, &sum), S_OK);
    EXPECT_EQ(sum, 4);
    calc->Release();

    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    for (int i = 0; i < 500 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
        usleep(10000);
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    // The service's process ends after reporting it; it must not outlive the test.
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        pid_t reaped = waitpid(servicePid, nullptr, WNOHANG);
        ended = reaped == servicePid || (reaped < 0 && kill(servicePid, 0) != 0);
        if (!ended) usleep(10000);
    }
    EXPECT_TRUE(ended);
    if (!ended) kill(servicePid, SIGKILL);
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    CoUninitialize();
}

}  // namespace
