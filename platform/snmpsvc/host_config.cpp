/*
 * Reads the SNMP service's Parameters key into a HostConfig. A missing key or subkey, or a value
 * of the wrong type, leaves the matching default in place rather than failing. The readers are
 * independent and only append to or overwrite their own fields.
 */
#include "host_config.h"

#include "registry_key.h"
#include "win/text.h"

namespace snmpsvc {
namespace {

constexpr std::u16string_view kParameters = u"SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters";

void ReadAgents(const RegistryKey& parameters, HostConfig& config) {
    auto agents = parameters.OpenSubKey(u"ExtensionAgents");
    if (!agents) return;
    for (const auto& value : agents->Values()) {
        auto agentKey = value.AsString();
        if (!agentKey) continue;
        // Each ExtensionAgents value is itself a registry key path. The library path comes from
        // that key's Pathname value, so a missing key, a missing Pathname or an empty Pathname
        // skips the agent.
        auto key = RegistryKey::Open(*agentKey);
        auto pathname = key ? key->Get(u"Pathname") : std::nullopt;
        if (auto path = pathname ? pathname->AsString() : std::nullopt; path && !path->empty())
            config.agentPaths.push_back(*path);
    }
}

void ReadCommunities(const RegistryKey& parameters, HostConfig& config) {
    auto communities = parameters.OpenSubKey(u"ValidCommunities");
    if (!communities) return;
    for (const auto& value : communities->Values()) {
        // Only DWORD values become communities; a value of another type is ignored, not rejected.
        if (auto rights = value.AsDword()) config.communities[win::toUtf8(value.name)] = *rights;
    }
}

void ReadManagers(const RegistryKey& parameters, HostConfig& config) {
    auto managers = parameters.OpenSubKey(u"PermittedManagers");
    if (!managers) return;
    for (const auto& value : managers->Values()) {
        if (auto name = value.AsString(); name && !name->empty()) config.permittedManagers.push_back(win::toUtf8(*name));
    }
}

// TrapConfiguration\<community>: each string value a destination; a DWORD "Version" of 2 sends SNMPv2c.
void ReadTrapDestinations(const RegistryKey& parameters, HostConfig& config) {
    auto traps = parameters.OpenSubKey(u"TrapConfiguration");
    if (!traps) return;
    for (const auto& community : traps->SubKeys()) {
        auto key = traps->OpenSubKey(community);
        if (!key) continue;
        int version = 1;
        // Only a DWORD equal to exactly 2 selects SNMPv2c. A missing Version, or a Version of 3 or
        // 0, keeps version 1.
        if (auto setting = key->Get(u"Version"); setting && setting->AsDword() == 2u) version = 2;
        for (const auto& value : key->Values()) {
            if (auto address = value.AsString(); address && !address->empty())
                config.trapDestinations.push_back({win::toUtf8(community), win::toUtf8(*address), version});
        }
    }
}

}  // namespace

HostConfig ReadHostConfig() {
    HostConfig config;
    auto parameters = RegistryKey::Open(kParameters);
    // Without the Parameters key the service gets no agents, no communities and the "udp:161"
    // listen address.
    if (!parameters) return config;
    ReadAgents(*parameters, config);
    ReadCommunities(*parameters, config);
    ReadManagers(*parameters, config);
    ReadTrapDestinations(*parameters, config);
    if (auto address = parameters->Get(u"AgentAddress")) {
        if (auto text = address->AsString(); text && !text->empty()) config.listenAddress = win::toUtf8(*text);
    }
    return config;
}

}  // namespace snmpsvc
