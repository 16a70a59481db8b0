// One extension agent library: its four entry points, its view and its trap event.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win/snmp.h"

namespace snmpsvc {

// One trap as the agent reports it; the bindings belong to the host and are freed after the call.
struct AgentTrap {
    std::vector<UINT> enterprise;
    AsnInteger32 generic;
    AsnInteger32 specific;
    AsnTimeticks timestamp;
    SnmpVarBindList* bindings;
};

class ExtensionAgent {
public:
    // Loads the library and runs its SnmpExtensionInit; null (logged) when the library, an entry point or the
    // initialisation fails.
    static std::unique_ptr<ExtensionAgent> Load(const std::u16string& path, DWORD uptimeReference);
    // Runs SnmpExtensionClose where exported. The library of an agent whose SnmpExtensionInit succeeded
    // stays loaded until the process ends: its threads may still run its code (an agent without
    // SnmpExtensionClose cannot be told to end them); any other library is unloaded.
    ~ExtensionAgent();
    ExtensionAgent(const ExtensionAgent&) = delete;
    ExtensionAgent& operator=(const ExtensionAgent&) = delete;

    const std::string& Name() const { return name_; }
    const std::vector<UINT>& View() const { return view_; }
    // The handle SnmpExtensionInit gave for traps; null when none.
    HANDLE TrapEvent() const { return trapEvent_; }

    // SnmpExtensionQuery; an exception escaping the agent counts as genErr on the first varbind.
    void Query(BYTE code, SnmpVarBindList* list, AsnInteger32* errorStatus, AsnInteger32* errorIndex);
    // Calls SnmpExtensionTrap until it answers FALSE, `limit` traps were handed to `send` or `duration` has
    // passed since the drain began (checked after each trap); true when a bound ended the drain, so that more
    // traps may be waiting.
    bool DrainTraps(const std::function<void(const AgentTrap&)>& send, int limit,
                    std::chrono::steady_clock::duration duration);

private:
    ExtensionAgent() = default;

    std::string name_;
    HMODULE module_ = nullptr;
    bool keepLoaded_ = false;
    PFNSNMPEXTENSIONQUERY query_ = nullptr;
    PFNSNMPEXTENSIONTRAP trap_ = nullptr;
    PFNSNMPEXTENSIONCLOSE close_ = nullptr;
    std::vector<UINT> view_;
    HANDLE trapEvent_ = nullptr;
};

}  // namespace snmpsvc
