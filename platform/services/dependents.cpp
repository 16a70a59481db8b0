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

bool dependsOn(const ServiceConfig& config, std::u16string_view name) { return named(config.dependencies, name); }

void addDependents(const std::vector<ServiceConfig>& all, std::u16string_view name, std::vector<ServiceConfig>& out,
                   std::vector<std::u16string>& visiting) {
    for (const ServiceConfig& config : all) {
        if (!dependsOn(config, name) || listed(out, config.name)) continue;
        if (named(visiting, config.name)) continue;  // a cycle
        visiting.push_back(config.name);
        addDependents(all, config.name, out, visiting);
        visiting.pop_back();
        if (!listed(out, config.name)) out.push_back(config);
    }
}

}  // namespace

bool dependsOnItself(std::u16string_view name, const std::vector<std::u16string>& dependencies) {
    const std::vector<ServiceConfig> all = readAllServiceConfigs();
    std::vector<std::u16string> reached, pending = dependencies;
    while (!pending.empty()) {
        const std::u16string next = std::move(pending.back());
        pending.pop_back();
        if (equalNoCase(next, name)) return true;
        if (named(reached, next)) continue;
        reached.push_back(next);
        for (const ServiceConfig& config : all)
            if (equalNoCase(config.name, next))
                pending.insert(pending.end(), config.dependencies.begin(), config.dependencies.end());
    }
    return false;
}

std::vector<ServiceConfig> dependentServices(std::u16string_view name) {
    std::vector<ServiceConfig> all = readAllServiceConfigs();
    std::vector<ServiceConfig> out;
    std::vector<std::u16string> visiting{std::u16string(name)};
    addDependents(all, name, out, visiting);
    return out;
}

}  // namespace win::svc
