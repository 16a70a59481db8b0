/*
 * Loads one extension agent library and calls its exported entry points, turning a C++ exception
 * that escapes an entry point into a logged failure instead of letting it reach the host. Load
 * resolves the entry points and runs SnmpExtensionInit. Query relays SnmpExtensionQuery.
 * DrainTraps pulls traps from SnmpExtensionTrap within a count bound and a time bound. The
 * destructor runs SnmpExtensionClose and unloads the library only when its init never succeeded.
 */
#include "extension_agent.h"

#include "varbind_bridge.h"
#include "win/resources.h"
#include "win/text.h"

namespace snmpsvc {
namespace {

template <class Function>
Function EntryPoint(HMODULE module, const char* name) {
    // GetProcAddress gives null for a name the library does not export, so a missing entry point
    // comes back as a null function pointer.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::unique_ptr<ExtensionAgent> ExtensionAgent::Load(const std::u16string& path, DWORD uptimeReference) {
    std::unique_ptr<ExtensionAgent> agent(new ExtensionAgent);
    agent->name_ = win::toUtf8(path);
    agent->module_ = LoadLibraryW(path.c_str());
    if (!agent->module_) {
        snmp_log(LOG_ERR, "extension agent %s: cannot load (error %u)\n", agent->name_.c_str(), GetLastError());
        return nullptr;
    }
    auto init = EntryPoint<PFNSNMPEXTENSIONINIT>(agent->module_, "SnmpExtensionInit");
    agent->query_ = EntryPoint<PFNSNMPEXTENSIONQUERY>(agent->module_, "SnmpExtensionQuery");
    agent->trap_ = EntryPoint<PFNSNMPEXTENSIONTRAP>(agent->module_, "SnmpExtensionTrap");
    // SnmpExtensionTrap is optional: a null trap_ makes DrainTraps return false at once.
    if (!init || !agent->query_) {
        snmp_log(LOG_ERR, "extension agent %s: SnmpExtensionInit or SnmpExtensionQuery missing\n",
                 agent->name_.c_str());
        return nullptr;
    }
    AsnObjectIdentifier view{};
    HANDLE event = nullptr;
    BOOL initialised = FALSE;
    try {
        // Returning through nullptr before this point frees the library in the destructor, because
        // keepLoaded_ is still false.
        initialised = init(uptimeReference, &event, &view);
    } catch (...) {
        initialised = FALSE;
    }
    // A view of length zero is refused as well as a FALSE return.
    if (!initialised || view.idLength == 0) {
        snmp_log(LOG_ERR, "extension agent %s: SnmpExtensionInit failed; agent dropped\n", agent->name_.c_str());
        return nullptr;  // an agent that failed its init is neither queried nor closed
    }
    // Set before close_ is looked up, so every agent that reaches here keeps its library loaded.
    agent->keepLoaded_ = true;
    agent->close_ = EntryPoint<PFNSNMPEXTENSIONCLOSE>(agent->module_, "SnmpExtensionClose");
    // The ids are copied into the host's own vector.
    agent->view_.assign(view.ids, view.ids + view.idLength);
    agent->trapEvent_ = event;
    return agent;
}

ExtensionAgent::~ExtensionAgent() {
    if (close_) {
        try {
            close_();
        } catch (...) {
            snmp_log(LOG_ERR, "extension agent %s: SnmpExtensionClose failed\n", name_.c_str());
        }
    }
    if (module_ && !keepLoaded_) FreeLibrary(module_);
}

void ExtensionAgent::Query(BYTE code, SnmpVarBindList* list, AsnInteger32* errorStatus, AsnInteger32* errorIndex) {
    try {
        query_(code, list, errorStatus, errorIndex);
    } catch (...) {
        snmp_log(LOG_ERR, "extension agent %s: SnmpExtensionQuery failed\n", name_.c_str());
        *errorStatus = SNMP_ERRORSTATUS_GENERR;
        *errorIndex = 1;
    }
}

bool ExtensionAgent::DrainTraps(const std::function<void(const AgentTrap&)>& send, int limit,
                                std::chrono::steady_clock::duration duration) {
    if (!trap_) return false;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (int count = 0; count < limit; ++count) {
        // The first call is made even when `duration` is zero, so each drain hands on at least one
        // trap if one is waiting.
        if (count > 0 && std::chrono::steady_clock::now() >= deadline) return true;
        AsnObjectIdentifier enterprise{};
        AsnInteger32 generic = 0, specific = 0;
        AsnTimeticks timestamp = 0;
        SnmpVarBindList bindings{};
        BOOL more = FALSE;
        try {
            // If the call throws, `more` stays FALSE, and the drain ends as if the agent had no
            // more traps.
            more = trap_(&enterprise, &generic, &specific, &timestamp, &bindings);
        } catch (...) {
            snmp_log(LOG_ERR, "extension agent %s: SnmpExtensionTrap failed\n", name_.c_str());
        }
        if (!more) {
            SnmpUtilVarBindListFree(&bindings);
            return false;
        }
        // `trap` points at `bindings`, which is freed right after `send` returns, so `send` must
        // not keep that pointer.
        AgentTrap trap{std::vector<UINT>(enterprise.ids, enterprise.ids + enterprise.idLength), generic, specific,
                       timestamp, &bindings};
        send(trap);
        SnmpUtilVarBindListFree(&bindings);
    }
    return true;
}

}  // namespace snmpsvc
