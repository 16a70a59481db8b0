// The four exports of MsgAgent.dll that the SNMP service host calls.
#include <log4cxx/logger.h>

#include <memory>
#include <string>

#include "agent_setup.h"
#include "agent_text.h"
#include "datasvc_com.h"
#include "datasvc_control.h"
#include "datasvc_folder.h"
#include "method_trace.h"
#include "server_mib.h"
#include "snmpfw/snmp_impl.h"
#include "trap_sender.h"
#include "win/sync.h"

using namespace msgagent;

namespace {

// DataSvc's own start may stay pending for about 90 s (component search and media registry).
constexpr int kStartSeconds = 120;
constexpr int kStopSeconds = 60;

// Everything SnmpExtensionInit builds; kept until the library is unloaded.
struct Agent {
    ComTableSource tables;
    ComGlobalData globals;
    ComTrapQueue traps;
    ComRef<IDataCollector> collector;  // held, never called: keeps DataSvc's collector alive
    RequestCounter requests;
    std::unique_ptr<snmpfw::CSnmpImpl> impl;
    std::unique_ptr<TrapSender> sender;
    HANDLE trapEvent = nullptr;
};

Agent* gAgent = nullptr;
// Stopped by SnmpExtensionClose, or when the library is unloaded after a failed init.
std::unique_ptr<ConfigurationWatch> gLogWatch;

// Looked up once: the repository's lookup takes a lock, and SnmpExtensionQuery traces with it per varbind.
const log4cxx::LoggerPtr& Root() {
    static const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    return root;
}

void Banner(char rule, const char* text) {
    std::string line(77, rule);
    LOG4CXX_INFO(Root(), line);
    LOG4CXX_INFO(Root(), text);
    LOG4CXX_INFO(Root(), line);
}

}  // namespace

extern "C" {

BOOL SnmpExtensionInit(DWORD, HANDLE* trapEvent, AsnObjectIdentifier* view) {
    gLogWatch = StartLogging(FindAgentFolder());
    MethodTrace trace(Root(), "SnmpExtensionInit");
    Banner('+', "Service started.");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!ControlDataSvc(DataSvcAction::Start, kStartSeconds)) {
        LOG4CXX_ERROR(Root(), "DataSvc could not be started.  Extension agent will not be loaded.");
        return FALSE;
    }
    auto agent = std::make_unique<Agent>();
    HRESULT hr = agent->traps.Reconnect();
    if (FAILED(hr)) {
        LOG4CXX_ERROR(Root(), WithHr("Call to gpSnmpTrap.CreateInstance(CLSID_SnmpTrap) failed", hr));
        return FALSE;
    }
    // Reachable by root and the owning user only, not inherited by the host's children.
    agent->trapEvent = CreateEventW(nullptr, FALSE, FALSE, u"_QuentaSNMPTrapEvent");
    if (!agent->trapEvent) return FALSE;
    std::optional<std::filesystem::path> dataFolder = FindDataSvcDataFolder();
    if (!dataFolder) LOG4CXX_ERROR(Root(), "DataSvc's Data folder is unknown: trap files will be refused.");
    agent->sender = std::make_unique<TrapSender>(agent->traps, dataFolder.value_or(std::filesystem::path()));

    agent->impl = std::make_unique<snmpfw::CSnmpImpl>(snmpfw::kMsgAgentVariant, gServerMibView);
    Agent& a = *agent;
    InitSnmpImpl(a.impl.get(), {a.tables, a.globals, [] { return std::time(nullptr); }, a.requests});
    CreateDataSvcObject(CLSID_DataCollector, a.collector);
    a.impl->ClientData().Initialize();

    // Trap files queued while no agent was loaded go out with the first wake-up.
    SetEvent(a.trapEvent);
    *trapEvent = a.trapEvent;
    *view = gServerMibView;
    gAgent = agent.release();
    return TRUE;
}

BOOL SnmpExtensionQuery(BYTE requestType, SnmpVarBindList* varbinds, AsnInteger32* errorStatus,
                        AsnInteger32* errorIndex) {
    MethodTrace trace(Root(), "SnmpExtensionQuery");
    gAgent->requests.Next();
    return gAgent->impl->Query(requestType, varbinds, errorStatus, errorIndex);
}

BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic, AsnInteger32* specific,
                       AsnTimeticks* stamp, SnmpVarBindList* varbinds) {
    return gAgent->sender->Next(enterprise, generic, specific, stamp, varbinds);
}

void SnmpExtensionClose() {
    MethodTrace trace(Root(), "SnmpExtensionClose");
    ControlDataSvc(DataSvcAction::Stop, kStopSeconds);
    Banner('-', "Service stopped.");
    gLogWatch.reset();
}

}  // extern "C"
