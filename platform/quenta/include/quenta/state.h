// The stand-in's state: ports, texts, licence figures and injected faults, read from the state file
// <machine root>/quenta/state, which tests and scripts rewrite while the server runs (see README.md).
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win/base.h"

namespace quenta {

struct PortState {
    std::u16string state;  // empty: the idle text
    ULONG caps = 0x3;
    std::u16string extension;
    std::u16string integration = u"Analog";
    bool stateFails = false;
    bool capsFails = false;
};

struct State {
    ULONG ports = 4;
    std::u16string idleText = u"Idle";
    LONG langId = 1033;
    std::map<ULONG, PortState> portOverrides;
    std::array<LONG, 16> figures{};
    std::set<std::string> faults;  // "components", "gateway", "miu-registry", "figures", "resloader", "database"
    bool serviceStopped = false;
    // The telephony engine: subsystem name and state word in report order, a delay before each of its
    // calls, and the calls that fail ("fault engine" makes the engine unavailable).
    std::vector<std::pair<std::string, std::string>> subsystems;
    ULONG engineDelayMs = 0;
    std::set<std::string> failingEngineCalls;

    bool fault(std::string_view name) const { return faults.count(std::string(name)) != 0; }
    // A port's settings, defaults filled in (extension 1000 + port).
    PortState port(ULONG number) const;
};

std::filesystem::path quentaFolder();  // <machine root>/quenta
std::filesystem::path statePath();

// Parses state text; unknown lines are ignored.
State parseState(std::string_view text);
// The current state: the file is read again only when it changed. A missing file gives the defaults.
State currentState();
// Replaces the state file in one step (a reader never sees half of it).
void writeState(std::string_view text);

}  // namespace quenta
