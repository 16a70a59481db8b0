/*
 * Derives who depends on whom from every stored service entry, which is read afresh on each public
 * call. dependsOn is the single edge test: the entry names the other service, or names its load
 * order group when that group is not empty, compared without case. dependentServices follows edges
 * backwards by depth-first recursion. dependsOnItself follows them forwards with an explicit
 * stack, over a copy in which the candidate entry replaces the stored one.
 */
#include "dependents.h"

#include <algorithm>

#include "win/text.h"

namespace win::svc {
namespace {

bool listed(const std::vector<ServiceConfig>& list, std::u16string_view name) {
    return std::any_of(list.begin(), list.end(), [&](const ServiceConfig& c) { return equalNoCase(c.name, name); });
}

bool named(const std::vector<std::u16string>& names, std::u16string_view name) {
    return std::any_of(names.begin(), names.end(), [&](const std::u16string& n) { return equalNoCase(n, name); });
}

bool dependsOn(const ServiceConfig& config, const ServiceConfig& other) {
    // An empty group never matches, so a service without a group is not tied to an entry that
    // lists an empty group name.
    return named(config.dependencies, other.name) ||
           (!other.loadOrderGroup.empty() && named(config.groupDependencies, other.loadOrderGroup));
}

void addDependents(const std::vector<ServiceConfig>& all, const ServiceConfig& of, std::vector<ServiceConfig>& out,
                   std::vector<std::u16string>& visiting) {
    for (const ServiceConfig& config : all) {
        if (!dependsOn(config, of) || listed(out, config.name)) continue;
        if (named(visiting, config.name)) continue;  // a cycle
        visiting.push_back(config.name);
        // Recursing before appending puts every service after all the services that depend on it.
        // visiting holds the current path, so a name already on it is skipped instead of looping
        // forever.
        addDependents(all, config, out, visiting);
        visiting.pop_back();
        if (!listed(out, config.name)) out.push_back(config);
    }
}

}  // namespace

bool dependsOnItself(const ServiceConfig& config) {
    std::vector<ServiceConfig> all = readAllServiceConfigs();
    auto stored = std::find_if(all.begin(), all.end(),
                               [&](const ServiceConfig& c) { return equalNoCase(c.name, config.name); });
    // all is not resized after this point, so the pointers taken into it below stay valid.
    if (stored != all.end()) *stored = config;  // the entry as it would be
    else all.push_back(config);
    std::vector<const ServiceConfig*> reached, pending{&config};
    while (!pending.empty()) {
        const ServiceConfig* next = pending.back();
        pending.pop_back();
        for (const ServiceConfig& other : all) {
            // reached keeps each service from being pushed twice, so the walk ends even when other
            // services form cycles that do not include this one.
            if (!dependsOn(*next, other) || std::find(reached.begin(), reached.end(), &other) != reached.end())
                continue;
            if (equalNoCase(other.name, config.name)) return true;
            reached.push_back(&other);
            pending.push_back(&other);
        }
    }
    return false;
}

std::vector<ServiceConfig> dependentServices(const ServiceConfig& config) {
    std::vector<ServiceConfig> out;
    std::vector<std::u16string> visiting{config.name};
    addDependents(readAllServiceConfigs(), config, out, visiting);
    return out;
}

std::vector<ServiceConfig> groupMembers(std::u16string_view group) {
    std::vector<ServiceConfig> members = readAllServiceConfigs();
    std::erase_if(members, [&](const ServiceConfig& c) { return !equalNoCase(c.loadOrderGroup, group); });
    return members;
}

}  // namespace win::svc
