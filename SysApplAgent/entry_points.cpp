// SysApplAgent.dll: the extension-agent exports. The store is built and first filled in SnmpExtensionInit,
// outside the loader's lock, so a failure there is reported to the host instead of reaching a query.
#include <memory>
#include <new>

#include "agent_trace.h"
#include "engine_bridge.h"
#include "reg_data.h"
#include "sysappl_mib.h"
#include "win/files.h"
#include "win/sync.h"

#define SYSAPPL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The agent's tables are collections: a data object that is not one lists no instances.
const snmpfw::AgentVariant kAgentVariant = [] {
    snmpfw::AgentVariant variant = snmpfw::kSysApplAgentVariant;
    variant.instancesFromCollectionsOnly = true;
    return variant;
}();

struct Agent {
    explicit Agent(sysappl::EngineBridgeSettings engineSettings)
        : impl(kAgentVariant, sysappl::kSysApplView), engine(std::move(engineSettings)) {}

    snmpfw::CSnmpImpl impl;
    sysappl::RegData store;
    sysappl::CJavaSubsystemInfoHolder engine;
};

Agent* agent = nullptr;  // never destroyed: scan and bridge threads may still run the agent's code

// The engine bridge's diagnostic file, in the agent's own folder.
std::string DiagnosticFile() {
    char module[MAX_PATH] = {};
    GetModuleFileNameA(win::moduleOf(reinterpret_cast<const void*>(&DiagnosticFile)), module, MAX_PATH);
    std::string path(module);
    size_t slash = path.find_last_of('\\');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "\\JavaSubsysInfo.txt";
}

}  // namespace

SYSAPPL_EXPORT BOOL SnmpExtensionInit(DWORD timeZeroReference, HANDLE* trapEvent, AsnObjectIdentifier* view) {
    SA_ENTER_EXIT("SysApplAgent::SnmpExtensionInit", "SysApplAgent::SnmpExtensionInit(%d, HANDLE, AsnObjectIdentifier)",
                  static_cast<int>(timeZeroReference));
    if (!agent) {
        agent = new (std::nothrow) Agent(sysappl::EngineBridgeSettings{DiagnosticFile()});
        if (!agent) {
            SA_ERROR("SysApplAgent::SnmpExtensionInit: RegData is NULL", SA_E_FAIL);
            return FALSE;
        }
        agent->store.UpdateRegAsNeeded();
        agent->store.UpdateProcAsNeeded();
        sysappl::InitSnmpImpl(&agent->impl, &agent->store, &agent->engine);
    }
    *trapEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!*trapEvent) SA_ERROR("SysApplAgent::SnmpExtensionInit: CreateEvent is NULL", SA_E_FAIL);
    *view = sysappl::kSysApplView;
    return TRUE;
}

SYSAPPL_EXPORT BOOL SnmpExtensionQuery(BYTE pduType, SnmpVarBindList* list, AsnInteger32* errorStatus,
                                       AsnInteger32* errorIndex) {
    SA_ENTER_EXIT("SysApplAgent::SnmpExtensionQuery",
                  "SysApplAgent::SnmpExtensionQuery(BYTE, SnmpVarBindList, AsnInteger, AsnInteger)");
    if (agent) agent->impl.Query(pduType, list, errorStatus, errorIndex);
    return TRUE;
}

SYSAPPL_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier*, AsnInteger32*, AsnInteger32*, AsnTimeticks*,
                                      SnmpVarBindList*) {
    SA_TRACE(SNMP_LOG_VERBOSE, "%s enter", "SysApplAgent::SnmpExtensionTrap(AsnObjectIdentifier, AsnInteger, "
                                           "AsnInteger, AsnTimeticks, RFC1157VarBindList)");
    return FALSE;
}
