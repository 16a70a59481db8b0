// DataSvc as a service and as a plain local server, called from other processes: FlEmsSvc reports
// events, this test is the agent that takes and deletes the trap files.
#include <optional>

#include "datasvc_machine.h"
#include "quenta/standin.h"
#include "testsupport/event_log.h"
#include "win/sync.h"

namespace datasvc_test {
namespace {

// FlEmsSvc's exit code for one event.
int report(const std::vector<std::string>& fields) { return Child(FLEMSSVC_EXE, fields).wait(); }

std::vector<std::string> fieldsOf(const char* type, const char* id, const char* description) {
    return {type, "Quenta", "System", id, "2026-12-12 10:11:12", "admin", "box", description, "notes"};
}

const char16_t* const elementNames[] = {u"EventType", u"EventSource", u"EventCategory",
                                        u"EventId",   u"EventDate",   u"EventUser",
                                        u"EventComputer", u"EventDescription", u"EventEMSNotes"};

// The nine element texts of a trap file, read as the agent reads them; "Type" first.
std::vector<std::u16string> readTrapFile(const std::u16string& path) {
    std::vector<std::u16string> texts;
    IXMLDOMDocument* doc = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(&doc))))
        return texts;
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(path.c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    doc->put_async(VARIANT_FALSE);
    doc->load(source, &loaded);
    VariantClear(&source);
    auto select = [&](std::u16string query) {
        BSTR text = SysAllocString(query.c_str());
        IXMLDOMNode* node = nullptr;
        std::u16string value = u"<missing>";
        if (doc->selectSingleNode(text, &node) == S_OK) {
            BSTR content = nullptr;
            node->get_text(&content);
            value = win::view(content);
            SysFreeString(content);
            node->Release();
        }
        SysFreeString(text);
        return value;
    };
    if (loaded) {
        texts.push_back(select(u"Trap/@Type"));
        for (const char16_t* name : elementNames) texts.push_back(select(u"Trap/" + std::u16string(name)));
    }
    doc->Release();
    return texts;
}

std::u16string takeTrap(ISnmpTrap* trap) {
    BSTR path = nullptr;
    EXPECT_EQ(trap->GetTrap(&path), S_OK);
    std::u16string text(win::view(path));
    SysFreeString(path);
    return text;
}

// DataSvc installed as a service beside a running Quenta server stand-in, so its data collector
// connects at once.
class ServiceRun : public DataSvcMachine {
protected:
    void SetUp() override {
        DataSvcMachine::SetUp();
        quenta_.emplace();
        ASSERT_EQ(quenta_->installResult(), S_OK);
        ASSERT_TRUE(quenta_->start());
        ASSERT_EQ(runDataSvc({"-Service"}), 0);
        service_ = openService(SERVICE_ALL_ACCESS);
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        stopService();
        if (service_) CloseServiceHandle(service_);
        quenta_.reset();
        DataSvcMachine::TearDown();
    }
    void startService() {
        ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
        DWORD first = status(service_).dwCurrentState;
        EXPECT_TRUE(first == SERVICE_START_PENDING || first == SERVICE_RUNNING) << first;
        ASSERT_EQ(waitForState(service_, SERVICE_RUNNING), SERVICE_RUNNING);
    }
    void stop() {
        SERVICE_STATUS ignored{};
        ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &ignored)) << GetLastError();
        ASSERT_EQ(waitForState(service_, SERVICE_STOPPED), SERVICE_STOPPED);
    }
    std::vector<fs::path> trapFiles() {
        std::vector<fs::path> files;
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(dataFolder(), none))
            if (entry.path().filename().string().rfind("TRP", 0) == 0) files.push_back(entry.path());
        return files;
    }

    SC_HANDLE service_ = nullptr;
    std::optional<quenta::testing::StandIn> quenta_;
};

TEST_F(ServiceRun, ServesTrapsFromOtherProcessesAndStopsInOrder) {
    startService();
    // No agent listens yet: S_FALSE, and the trap stays queued.
    EXPECT_EQ(report(fieldsOf("-5", "2147483647", "first")), 1);
    HANDLE trapEvent = CreateEventW(nullptr, FALSE, FALSE, u"_QuentaSNMPTrapEvent");
    ASSERT_NE(trapEvent, nullptr);
    EXPECT_EQ(report(fieldsOf("2", "-1", "second")), 0);
    EXPECT_EQ(WaitForSingleObject(trapEvent, 5000), WAIT_OBJECT_0);

    ISnmpTrap* trap = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SnmpTrap, nullptr, CLSCTX_ALL, IID_ISnmpTrap, reinterpret_cast<void**>(&trap)),
              S_OK);
    // Null strings cross as null strings and give empty elements.
    EXPECT_EQ(trap->SendMonitoredEventTrap(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);

    const std::u16string first = takeTrap(trap), second = takeTrap(trap), third = takeTrap(trap);
    EXPECT_EQ(readTrapFile(first), (std::vector<std::u16string>{u"1", u"-5", u"Quenta", u"System", u"2147483647",
                                                                 u"2026-12-12 10:11:12", u"admin", u"box", u"first",
                                                                 u"notes"}));
    EXPECT_EQ(readTrapFile(second)[8], u"second");
    EXPECT_EQ(readTrapFile(second)[4], u"-1");
    EXPECT_EQ(readTrapFile(third),
              (std::vector<std::u16string>{u"1", u"0", u"", u"", u"0", u"", u"", u"", u"", u""}));
    EXPECT_EQ(takeTrap(trap), u"");

    for (const auto& path : {first, second, third}) {
        BSTR name = SysAllocString(path.c_str());
        EXPECT_EQ(trap->DeleteTrapFile(name), S_OK);
        SysFreeString(name);
    }
    EXPECT_TRUE(trapFiles().empty());
    CloseHandle(trapEvent);

    // A control the service does not know is reported, and the service goes on.
    SERVICE_STATUS ignored{};
    EXPECT_TRUE(ControlService(service_, 200, &ignored)) << GetLastError();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    auto reportedBadRequest = [&] {
        for (const auto& text : testsupport::applicationEvents(u"TolvexQuenta_DataSvc"))
            if (text == u"Bad service request") return true;
        return false;
    };
    while (!reportedBadRequest() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(reportedBadRequest());
    EXPECT_EQ(status(service_).dwCurrentState, SERVICE_RUNNING);

    stop();
    // A client that still holds the object gets a failure, not a wait.
    BSTR none = nullptr;
    EXPECT_TRUE(FAILED(trap->GetTrap(&none)));
    trap->Release();
    const std::string text = log();
    const size_t started = text.find("Service started."), running = text.find("DataSvc Service Running."),
                 stopped = text.find("Service stopped.");
    ASSERT_NE(started, std::string::npos) << text;
    ASSERT_NE(running, std::string::npos) << text;
    ASSERT_NE(stopped, std::string::npos) << text;
    EXPECT_LT(started, running);
    EXPECT_LT(running, stopped);
    EXPECT_NE(text.find(std::string(77, '+')), std::string::npos);
    EXPECT_NE(text.find(std::string(77, '-')), std::string::npos);
    EXPECT_NE(text.find("piDataCollector->Start finished."), std::string::npos) << text;
    const auto reported = testsupport::applicationEvents(u"TolvexQuenta_DataSvc");
    ASSERT_GE(reported.size(), 2u);
    EXPECT_EQ(reported.front(), u"Service started");
    EXPECT_EQ(reported.back(), u"Service stopped");
}

// The port counts and the port table's states another process reads match the stand-in's state.
TEST_F(ServiceRun, ClientsReadThePortCountsAndStatesOfTheServer) {
    quenta_->setState("ports 4\nidle Idle\nport 2 state Busy\nport 2 caps 0x201\nport 3 caps 0x294\n");
    startService();
    // Asked as the agent asks: IUnknown first, then the interface.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_GlobalData, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
              S_OK);
    OleRun(unknown);
    IGlobalData* data = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IGlobalData, reinterpret_cast<void**>(&data)), S_OK);
    unknown->Release();
    using Getter = HRESULT (IGlobalData::*)(ULONG*);
    const Getter getters[] = {&IGlobalData::get_Ports,         &IGlobalData::get_PortsActive,
                              &IGlobalData::get_PortsInbound,  &IGlobalData::get_PortsInboundActive,
                              &IGlobalData::get_PortsOutbound, &IGlobalData::get_PortsOutboundActive};
    auto counts = [&] {
        std::vector<ULONG> values;
        for (Getter getter : getters) {
            ULONG value = 0;
            if ((data->*getter)(&value) != S_OK) return std::vector<ULONG>{};
            values.push_back(value);
        }
        return values;
    };
    auto states = [] {
        std::vector<std::u16string> texts;
        IPortTableHolder* holder = nullptr;
        if (FAILED(CoCreateInstance(CLSID_PortTableHolder, nullptr, CLSCTX_ALL, IID_IPortTableHolder,
                                    reinterpret_cast<void**>(&holder))))
            return texts;
        IEnumPortTableEntry* entries = nullptr;
        if (holder->GetPortTableEnum(&entries) == S_OK) {
            IPortTableEntry* entry = nullptr;
            ULONG fetched = 0;
            while (entries->Next(1, &entry, &fetched) == S_OK && fetched == 1) {
                BSTR state = nullptr;
                entry->get_State(&state);
                texts.emplace_back(win::view(state));
                SysFreeString(state);
                entry->Release();
            }
            entries->Release();
        }
        holder->Release();
        return texts;
    };
    auto eventually = [](auto read, const auto& expected) {
        auto deadline = std::chrono::steady_clock::now() + 15s;
        auto got = read();
        while (got != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            got = read();
        }
        return got;
    };
    EXPECT_EQ(eventually(counts, std::vector<ULONG>{4, 1, 3, 1, 2, 1}), (std::vector<ULONG>{4, 1, 3, 1, 2, 1}))
        << log();
    EXPECT_EQ(eventually(states, std::vector<std::u16string>{u"Idle", u"Busy", u"Idle", u"Idle"}),
              (std::vector<std::u16string>{u"Idle", u"Busy", u"Idle", u"Idle"}));

    // More ports than at the connection, one of them in use.
    quenta_->setState("ports 6\nidle Idle\nport 6 state Busy\n");
    EXPECT_EQ(eventually(counts, std::vector<ULONG>{6, 1, 6, 1, 0, 0}), (std::vector<ULONG>{6, 1, 6, 1, 0, 0}))
        << log();
    EXPECT_EQ(eventually(states, std::vector<std::u16string>{u"Idle", u"Idle", u"Idle", u"Idle", u"Idle", u"Busy"}),
              (std::vector<std::u16string>{u"Idle", u"Idle", u"Idle", u"Idle", u"Idle", u"Busy"}));
    data->Release();
    stop();
}

// Every accepted trap survives a kill -9 and is handed out, in order, by the next run.
TEST_F(ServiceRun, AcceptedTrapsSurviveAKillAndARestartInOrder) {
    startService();
    HANDLE trapEvent = CreateEventW(nullptr, FALSE, FALSE, u"_QuentaSNMPTrapEvent");
    ASSERT_NE(trapEvent, nullptr);
    ISnmpTrap* trap = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SnmpTrap, nullptr, CLSCTX_ALL, IID_ISnmpTrap, reinterpret_cast<void**>(&trap)),
              S_OK);
    constexpr int accepted = 300;
    auto description = [](int i) { return win::toUtf16("event " + std::to_string(i)); };
    for (int i = 0; i < accepted; ++i) {
        BSTR text = SysAllocString(description(i).c_str());
        ASSERT_EQ(trap->SendMonitoredEventTrap(1, nullptr, nullptr, i, nullptr, nullptr, nullptr, text, nullptr), S_OK);
        SysFreeString(text);
    }
    const std::u16string firstTaken = takeTrap(trap);  // handed out, never deleted: delivered again
    trap->Release();
    ::kill(static_cast<pid_t>(status(service_).dwProcessId), SIGKILL);
    ASSERT_EQ(waitForState(service_, SERVICE_STOPPED), SERVICE_STOPPED);
    std::ofstream(dataFolder() / "other.txt") << "kept";
    WaitForSingleObject(trapEvent, 0);

    startService();
    EXPECT_EQ(WaitForSingleObject(trapEvent, 5000), WAIT_OBJECT_0) << "the agent is woken for the queued traps";
    ASSERT_EQ(CoCreateInstance(CLSID_SnmpTrap, nullptr, CLSCTX_ALL, IID_ISnmpTrap, reinterpret_cast<void**>(&trap)),
              S_OK);
    for (int i = 0; i < accepted; ++i) {
        const std::u16string path = takeTrap(trap);
        if (i == 0) {
            EXPECT_EQ(path, firstTaken);
        }
        ASSERT_EQ(readTrapFile(path).at(8), description(i)) << i;
    }
    EXPECT_EQ(takeTrap(trap), u"");
    trap->Release();
    CloseHandle(trapEvent);
    EXPECT_TRUE(fs::exists(dataFolder() / "other.txt"));
    stop();
}

TEST_F(ServiceRun, FromAConsoleItRunsAsAPlainLocalServer) {
    Child console(program(), {});
    ASSERT_TRUE(console.waitForOutput("Service started\n")) << console.output();
    ISnmpTrap* trap = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SnmpTrap, nullptr, CLSCTX_ALL, IID_ISnmpTrap, reinterpret_cast<void**>(&trap)),
              S_OK);
    EXPECT_EQ(takeTrap(trap), u"");

    // A reinitialise signal is reset and the collector started again; idle, the loop sleeps.
    HANDLE reinitialize = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, u"DataCollector_ReinitializeEvent");
    ASSERT_NE(reinitialize, nullptr) << GetLastError();
    SetEvent(reinitialize);
    SetEvent(reinitialize);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (WaitForSingleObject(reinitialize, 0) == WAIT_OBJECT_0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(WaitForSingleObject(reinitialize, 0), WAIT_TIMEOUT);
    CloseHandle(reinitialize);
    const long before = cpuTicks(console.pid());
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(cpuTicks(console.pid()) - before, 20) << "the message loop must wait, not spin";
    EXPECT_EQ(takeTrap(trap), u"");  // still serving
    trap->Release();
    // Its own data collector holds the module, so it serves on until it is ended; the service never ran.
    EXPECT_EQ(status(service_).dwCurrentState, SERVICE_STOPPED);
}

}  // namespace
}  // namespace datasvc_test
